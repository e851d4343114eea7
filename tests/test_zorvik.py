"""The Zorvik functions behind the handler: embedded store and platform client."""
import base64
import contextlib
import errno
import json
import logging
import os
import re
import socket
import subprocess
import sys
import time
import tracemalloc

import pytest
import requests

import corvanix.zorvik as zorvik
from corvanix.server.misc.functions import parse_zorvik_exception
from corvanix.zorvik import _client, _store, _url
from helpers import assert_no_leaks, free_port
from zorvik_standin import TLS_PEM, Platform, inflating_body, running_platform

SECRET = "s3cr3t-pw"
STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zorvik_standin.py")
DEADLINE = 0.5


def raised_by(fn, *args):
    with pytest.raises(requests.exceptions.RequestException) as info:
        fn(*args)
    return info.value


def assert_clean(exc):
    """No credential, in the exception or anything chained to it."""
    while exc is not None:
        assert SECRET not in str(exc) and SECRET not in repr(exc) and "user:" not in str(exc)
        exc = exc.__cause__ or (None if exc.__suppress_context__ else exc.__context__)


def as_dicts(workspaces):
    assert type(workspaces) is list
    return [w.to_dict() for w in workspaces]


def with_credentials(url, user="user", password=SECRET):
    return url.replace("//", f"//{user}:{password}@")


def answer_of(call):
    """(status, message, seconds) of a failing call, as the handler answers it."""
    start = time.monotonic()
    exc = raised_by(call)
    took = time.monotonic() - start
    assert_clean(exc)
    if isinstance(exc, requests.exceptions.ConnectionError):
        return 502, "(connection failure)", took
    return (*parse_zorvik_exception(error_str=str(exc)), took)


@pytest.fixture
def stalled_connect():
    """A port whose listen queue is full: connecting to it waits, unanswered."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(0)
    port = server.getsockname()[1]
    queued = []
    for _ in range(3):
        client = socket.socket()
        client.setblocking(False)
        client.connect_ex(("127.0.0.1", port))
        queued.append(client)
    yield f"http://127.0.0.1:{port}"
    for s in queued + [server]:
        s.close()


# -- embedded store -----------------------------------------------------------

def test_store_created_on_first_use_and_records_the_joined_workspace():
    path = _store.store_path()
    assert not os.path.exists(path)
    listed = as_dicts(zorvik.get_joined_workspaces())
    assert [(w["id"], w["current"]) for w in listed] == [(1, False), (2, False), (3, False)]
    assert all(isinstance(w["name"], str) and w["name"] for w in listed)
    zorvik.set_joined_workspace(workspace_id=3)
    assert json.load(open(path))["current"] == 3
    assert [w["id"] for w in as_dicts(zorvik.get_joined_workspaces()) if w["current"]] == [3]
    zorvik.set_joined_workspace(workspace_id=None)
    assert not any(w["current"] for w in as_dicts(zorvik.get_joined_workspaces()))


def test_store_unknown_id_is_a_404_and_changes_nothing():
    zorvik.set_joined_workspace(workspace_id=2)
    exc = raised_by(zorvik.set_joined_workspace, 7)
    assert type(exc) is requests.exceptions.HTTPError
    assert parse_zorvik_exception(error_str=str(exc)) == (404, "Workspace 7 does not exist.")
    assert json.load(open(_store.store_path()))["current"] == 2


def test_store_writes_exact_ints_only():
    zorvik.set_joined_workspace(workspace_id=True)
    assert type(json.load(open(_store.store_path()))["current"]) is int
    assert [w.id for w in zorvik.get_joined_workspaces() if w.current] == [1]
    with pytest.raises(TypeError):
        zorvik.set_joined_workspace(workspace_id="2")


def test_store_write_failure_leaves_the_old_file_whole(monkeypatch):
    zorvik.set_joined_workspace(workspace_id=1)
    path = _store.store_path()
    before = open(path).read()

    def crash(*args, **kwargs):
        raise OSError(errno.ENOSPC, "No space left on device")

    monkeypatch.setattr(os, "fsync", crash)
    with pytest.raises(_store.StoreError) as info:
        zorvik.set_joined_workspace(workspace_id=2)
    assert str(info.value) == "The workspace store could not be written (No space left on device)."
    assert open(path).read() == before
    assert os.listdir(os.path.dirname(path)) == [_store.FILE_NAME]


@pytest.mark.parametrize("content", ["{not json", '{"workspaces": [{"id": "1", "name": "x"}]}', "[]"])
def test_store_damaged_file_is_reported_not_replaced(content, caplog):
    path = _store.store_path()
    os.makedirs(os.path.dirname(path))
    with open(path, "w") as f:
        f.write(content)
    with caplog.at_level(logging.ERROR, "corvanix.zorvik"):
        with pytest.raises(_store.StoreDamagedError, match="workspace store") as info:
            zorvik.get_joined_workspaces()
    # the answer names no path; the server's log does
    assert os.sep not in str(info.value) and path in caplog.text
    assert open(path).read() == content


# -- platform client ----------------------------------------------------------

def test_client_lists_and_sets_through_the_platform(standin, monkeypatch):
    monkeypatch.setenv("ZORVIK_URL", standin.url.replace("//", f"//user:{SECRET}@") + "/")
    assert as_dicts(zorvik.get_joined_workspaces()) == [
        {"id": 10, "name": "Platform Research", "current": False},
        {"id": 20, "name": "Platform Sandbox", "current": False}]
    zorvik.set_joined_workspace(workspace_id=20)
    assert standin.current == 20
    assert [w.id for w in zorvik.get_joined_workspaces() if w.current] == [20]
    assert [(s["method"], s["path"]) for s in standin.seen] == [
        ("GET", "/api/workspaces"), ("PUT", "/api/workspaces/current"), ("GET", "/api/workspaces")]
    # user information travels as basic authentication
    assert all(s["authorization"].startswith("Basic ") for s in standin.seen)


@pytest.mark.parametrize("status, message, expected", [
    (404, "Workspace 5 does not exist.", "Workspace 5 does not exist."),
    (500, "database down", "database down"),
    # a user name alone is no secret
    (403, "user may not list workspaces", "user may not list workspaces"),
    (503, None, "The Zorvik platform answered 503 Service Unavailable."),
    # a message that repeats the credentials is replaced by our own
    (500, f"bad login user:{SECRET}", "The Zorvik platform answered 500 Internal Server Error."),
    (302, "moved", "The Zorvik platform answered with the unexpected status 302."),
])
def test_client_platform_failure(standin, monkeypatch, status, message, expected):
    monkeypatch.setenv("ZORVIK_URL", standin.url.replace("//", f"//user:{SECRET}@"))
    standin.fail_status, standin.fail_message = status, message
    for call in (zorvik.get_joined_workspaces, lambda: zorvik.set_joined_workspace(workspace_id=10)):
        start = time.monotonic()
        exc = raised_by(call)
        assert time.monotonic() - start < 1  # no waiting for a Retry-After
        assert type(exc) is requests.exceptions.HTTPError
        assert_clean(exc)
        assert parse_zorvik_exception(error_str=str(exc)) == (status if status >= 400 else 502, expected)


@pytest.mark.parametrize("body", [b"<html>", b'{"id": 1}', b'[{"id": "1", "name": "x"}]',
                                  b"[" * 100000])
def test_client_unreadable_list_is_a_502(monkeypatch, standin, body):
    monkeypatch.setenv("ZORVIK_URL", standin.url)
    standin.raw_answer = body
    exc = raised_by(zorvik.get_joined_workspaces)
    assert parse_zorvik_exception(error_str=str(exc)) == (502, _client.BAD_ANSWER)


def test_client_unreachable_platform(monkeypatch):
    monkeypatch.setenv("ZORVIK_URL", f"http://user:{SECRET}@127.0.0.1:{free_port()}/")
    zorvik.configure(cooldown=0)
    for call in (zorvik.get_joined_workspaces, lambda: zorvik.set_joined_workspace(workspace_id=1)):
        exc = raised_by(call)
        assert type(exc) is requests.exceptions.ConnectionError
        assert_clean(exc)


@pytest.mark.parametrize("url, problem", [
    ("htp://bob:{secret}@{host}/", "is not an http:// or https:// URL"),
    ("bob:{secret}@{host}", "is not an http:// or https:// URL"),
    ("http://bob:{secret}@127.0.0.1:notaport/", "host or port is malformed"),
    ("http://{host}/zorvik?tenant=a", "query or a fragment"),
    ("http://{host}/zorvik#part", "query or a fragment"),
    # a password with an unescaped "/", "?", "#" or "@"
    ("http://bob:{secret}/x@{host}/", "unescaped '/', '?' or '#'"),
    ("http://bob:{secret}?x@{host}/", "unescaped '/', '?' or '#'"),
    ("http://bob:{secret}#x@{host}/", "unescaped '/', '?' or '#'"),
    ("http://bob:{secret}@x@{host}/", "must be percent-encoded"),
    ("http://bob:{secret}%zz@{host}/", "must be percent-encoded"),
    ("http://bob:{secret} x@{host}/", "spaces or control characters"),
])
def test_client_refuses_a_url_it_cannot_trust(monkeypatch, standin, url, problem):
    url = url.format(secret=SECRET, host=standin.url.split("//")[1])
    with pytest.raises(_url.RefusedURL, match=re.escape(problem)) as info:
        _url.parse(url)
    assert SECRET not in str(info.value) and "bob" not in str(info.value)
    monkeypatch.setenv("ZORVIK_URL", url)
    for call in (zorvik.get_joined_workspaces, lambda: zorvik.set_joined_workspace(workspace_id=1)):
        assert answer_of(call)[:2] == (502, _client.INVALID_URL)
    assert standin.seen == []


@pytest.mark.parametrize("user, password, sent", [
    ("us%40er", "p%2Fw%3Fd%23x%40y", "us@er:p/w?d#x@y".encode()),
    ("user", "caf%C3%A9", "user:café".encode("latin-1")),  # as requests sends it
    ("user", "%E2%82%AC5", "user:€5".encode("utf-8")),  # beyond latin-1: UTF-8
])
def test_client_sends_escaped_credentials_decoded(monkeypatch, standin, user, password, sent):
    monkeypatch.setenv("ZORVIK_URL", with_credentials(standin.url, user, password))
    zorvik.get_joined_workspaces()
    assert base64.b64decode(standin.seen[0]["authorization"].split()[1]) == sent


@pytest.mark.parametrize("raised, kind, status, message", [
    (requests.exceptions.ReadTimeout, requests.exceptions.RequestException, 504, _client.TIMED_OUT),
    (requests.exceptions.ConnectTimeout, requests.exceptions.RequestException, 504, _client.TIMED_OUT),
    (requests.exceptions.ChunkedEncodingError, requests.exceptions.RequestException, 502,
     _client.REQUEST_FAILED),
])
def test_client_library_failures_get_our_texts(monkeypatch, raised, kind, status, message):
    url = f"http://user:{SECRET}@127.0.0.1:1/"
    monkeypatch.setenv("ZORVIK_URL", url)

    def fail(self, *args, **kwargs):
        assert 0 < kwargs["timeout"] <= DEADLINE and kwargs["allow_redirects"] is False
        raise raised(f"failed talking to {url}")

    zorvik.configure(deadline=DEADLINE)
    monkeypatch.setattr(requests.Session, "request", fail)
    exc = raised_by(zorvik.get_joined_workspaces)
    assert type(exc) is kind
    assert_clean(exc)
    if status is not None:
        assert parse_zorvik_exception(error_str=str(exc)) == (status, message)


@pytest.mark.parametrize("text", [f"HTTPConnectionPool(host='user:{SECRET}@h'): boom", "", "999: x", "404:"])
def test_parse_never_echoes_what_it_cannot_parse(text):
    assert parse_zorvik_exception(error_str=text) == (502, "The Zorvik platform request failed.")


# -- platform client: what a misbehaving platform may cost --------------------

@pytest.fixture
def tls_platform(monkeypatch):
    monkeypatch.setenv("REQUESTS_CA_BUNDLE", TLS_PEM)
    p = Platform()
    with running_platform(p, tls=True) as url:
        p.url = url
        yield p


@pytest.mark.parametrize("misbehaviour", ["drip", "stall", "connect", "tls drip", "tls handshake"])
def test_client_call_ends_by_the_deadline(request, stalled_connect, monkeypatch, misbehaviour):
    """Drip-fed headers, a stall after them, an unanswered connect or TLS
    handshake: 504 by the deadline."""
    if misbehaviour == "connect":
        url = stalled_connect
    elif misbehaviour == "tls handshake":
        silent = socket.socket()  # takes connections, never says a word
        request.addfinalizer(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        url = f"https://127.0.0.1:{silent.getsockname()[1]}"
    else:
        standin = request.getfixturevalue("tls_platform" if "tls" in misbehaviour else "standin")
        assert len(zorvik._client.get_joined_workspaces(standin.url)) == 2
        standin.mode, standin.drip_interval = misbehaviour.split()[-1], 0.1
        url = standin.url
    monkeypatch.setenv("ZORVIK_URL", with_credentials(url))
    zorvik.configure(deadline=DEADLINE, cooldown=0)
    for call in (zorvik.get_joined_workspaces, lambda: zorvik.set_joined_workspace(workspace_id=10)):
        status, message, took = answer_of(call)
        assert (status, message) == (504, _client.TIMED_OUT)
        assert DEADLINE - 0.05 < took < DEADLINE + 0.3


@pytest.mark.parametrize("down", ["stall", "unreachable"])
def test_client_fails_fast_during_the_cooldown(standin, monkeypatch, down):
    url = standin.url if down == "stall" else f"http://127.0.0.1:{free_port()}"
    standin.mode = "stall"
    monkeypatch.setenv("ZORVIK_URL", url)
    zorvik.configure(deadline=DEADLINE, cooldown=0.6)
    status, first, _ = answer_of(zorvik.get_joined_workspaces)
    status_again, message, took = answer_of(lambda: zorvik.set_joined_workspace(workspace_id=10))
    assert status_again == status == (504 if down == "stall" else 502)
    assert message.endswith("Calls fail at once until the next attempt in 1 s.") and took < 0.05
    seen = len(standin.seen)
    time.sleep(0.6)
    # one call tries again, and ends the cool-down when the platform answers
    standin.mode = None
    if down == "stall":
        assert [w.id for w in zorvik.get_joined_workspaces()] == [10, 20]
        assert len(standin.seen) == seen + 1
        assert [w.id for w in zorvik.get_joined_workspaces()] == [10, 20]
    else:
        assert answer_of(zorvik.get_joined_workspaces)[1] == first


def test_client_cooldown_is_per_platform(standin, monkeypatch):
    monkeypatch.setenv("ZORVIK_URL", f"http://127.0.0.1:{free_port()}")
    raised_by(zorvik.get_joined_workspaces)
    monkeypatch.setenv("ZORVIK_URL", standin.url)
    assert len(zorvik.get_joined_workspaces()) == 2


def test_client_keeps_one_connection_alive(standin, monkeypatch):
    monkeypatch.setenv("ZORVIK_URL", with_credentials(standin.url))
    for workspace_id in (10, 20, None):
        zorvik.get_joined_workspaces()
        zorvik.set_joined_workspace(workspace_id=workspace_id)
    assert len(standin.seen) == 6
    assert len({s["client_port"] for s in standin.seen}) == 1


def test_client_inflating_answer_costs_about_the_limit(standin, monkeypatch):
    limit = 256 * 1024
    standin.mode, standin.inflate_bytes = "inflate", 64 * 1024 * 1024
    inflating_body(standin.inflate_bytes)  # made before the measurement
    monkeypatch.setenv("ZORVIK_URL", standin.url)
    zorvik.configure(max_answer_bytes=limit)
    tracemalloc.start()
    try:
        status, message, _ = answer_of(zorvik.get_joined_workspaces)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert (status, message) == (502, _client.TOO_LARGE)
    assert peak < 4 * limit


def test_client_answer_larger_than_the_limit_is_refused(standin, monkeypatch):
    standin.workspaces = [{"id": i, "name": "x" * 100} for i in range(3000)]  # about 400 KB
    monkeypatch.setenv("ZORVIK_URL", standin.url)
    zorvik.configure(max_answer_bytes=256 * 1024)
    assert answer_of(zorvik.get_joined_workspaces)[:2] == (502, _client.TOO_LARGE)
    zorvik.configure(max_answer_bytes=1024 * 1024)
    assert len(zorvik.get_joined_workspaces()) == 3000


@pytest.mark.parametrize("echo", [
    "{authorization}", "{token_unpadded}", "{upper}", "bad password {decoded}",
    "user:{decoded}", "{url}", "not {quoted} here",
])
def test_client_never_passes_on_credentials(standin, monkeypatch, echo):
    password = "Pa%2Fss-w0rd"  # percent-encoded "/" in the URL
    url = with_credentials(standin.url, "user", password)
    monkeypatch.setenv("ZORVIK_URL", url)
    token = base64.b64encode(b"user:Pa/ss-w0rd").decode()
    if echo == "{authorization}":
        standin.mode = "echo"
    else:
        standin.fail_status = 401
        standin.fail_message = echo.format(
            token_unpadded=token.rstrip("="), upper=password.upper(), decoded="Pa/ss-w0rd",
            url=url, quoted="pA%2fSS-W0RD")
    status, message, _ = answer_of(zorvik.get_joined_workspaces)
    assert (status, message) == (401, "The Zorvik platform answered 401 Unauthorized.")


@contextlib.contextmanager
def standin_process(*options):
    """The stand-in platform in a process of its own; yields its URL."""
    port = free_port()
    proc = subprocess.Popen([sys.executable, STANDIN, "--port", str(port), *options],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        assert proc.stdout.readline().startswith("Zorvik stand-in on")
        yield f"http://127.0.0.1:{port}"
    finally:
        proc.terminate()
        proc.wait(10)


@pytest.mark.slow
def test_client_paths_leak_nothing(monkeypatch):
    # The stand-in runs apart: in this process it would be mid-request
    # whenever the count is taken. The long warm-up passes the calls after
    # which the interpreter gives a function its look-up caches (3.8: 1024).
    with standin_process() as url:
        monkeypatch.setenv("ZORVIK_URL", with_credentials(url))
        assert_no_leaks(zorvik.get_joined_workspaces, repeat=100, warm_up=1100)
    with standin_process("--mode", "echo") as url:
        monkeypatch.setenv("ZORVIK_URL", with_credentials(url))
        assert_no_leaks(lambda: raised_by(zorvik.get_joined_workspaces), repeat=100, warm_up=1100)
    # a platform in its cool-down, a URL refused: no network
    monkeypatch.setenv("ZORVIK_URL", f"http://127.0.0.1:{free_port()}")
    raised_by(zorvik.get_joined_workspaces)
    assert_no_leaks(lambda: raised_by(zorvik.get_joined_workspaces), warm_up=1100)
    monkeypatch.setenv("ZORVIK_URL", f"http://bob:{SECRET}/x@127.0.0.1/")
    assert_no_leaks(lambda: raised_by(zorvik.get_joined_workspaces), warm_up=1100)
