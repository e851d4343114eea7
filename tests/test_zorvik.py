"""The Zorvik functions behind the handler: embedded store and platform client."""
import base64
import contextlib
import errno
import json
import logging
import os
import re
import socket
import stat
import subprocess
import sys
import threading
import time
import tracemalloc

import pytest
import requests

import corvanix.zorvik as zorvik
from corvanix.server.misc.functions import parse_zorvik_exception
from corvanix.zorvik import _cause, _client, _errors, _store, _url
from helpers import assert_no_leaks, free_port, raises_with
from zorvik_standin import TLS_PEM, Platform, inflating_body, running_platform

SECRET = "s3cr3t-pw"
STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zorvik_standin.py")
DEADLINE = 0.5


# A log that takes nothing, for the leak checks (the test's own keeps every record).
QUIET = logging.getLogger("test.quiet")
QUIET.setLevel(logging.CRITICAL + 1)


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
    path = zorvik.store_path()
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
    assert json.load(open(zorvik.store_path()))["current"] == 2


def test_store_writes_exact_ints_only():
    zorvik.set_joined_workspace(workspace_id=True)
    assert type(json.load(open(zorvik.store_path()))["current"]) is int
    assert [w.id for w in zorvik.get_joined_workspaces() if w.current] == [1]
    with pytest.raises(TypeError):
        zorvik.set_joined_workspace(workspace_id="2")


def test_store_write_failure_leaves_the_old_file_whole(monkeypatch):
    zorvik.set_joined_workspace(workspace_id=1)
    path = zorvik.store_path()
    before = open(path).read()

    def crash(*args, **kwargs):
        raise OSError(errno.ENOSPC, "No space left on device")

    monkeypatch.setattr(os, "fsync", crash)
    with pytest.raises(_store.StoreError) as info:
        zorvik.set_joined_workspace(workspace_id=2)
    assert str(info.value) == "The workspace store could not be written (No space left on device)."
    assert open(path).read() == before
    # no temporary file left; the writers' lock file stays
    assert sorted(os.listdir(os.path.dirname(path))) == [_store.FILE_NAME,
                                                         _store.FILE_NAME + ".lock"]


@pytest.mark.parametrize("content", ["{not json", '{"workspaces": [{"id": "1", "name": "x"}]}', "[]"])
def test_store_damaged_file_is_reported_not_replaced(content, caplog):
    path = zorvik.store_path()
    os.makedirs(os.path.dirname(path))
    with open(path, "w") as f:
        f.write(content)
    with caplog.at_level(logging.ERROR, "corvanix.zorvik"):
        with pytest.raises(_store.StoreDamagedError, match="workspace store") as info:
            zorvik.get_joined_workspaces()
    # the answer names no path; the server's log does
    assert os.sep not in str(info.value) and path in caplog.text
    assert open(path).read() == content


@pytest.mark.parametrize("kind, problem", [
    ("large", "is larger than the size limit of 1000 bytes"),
    ("fifo", "is not a regular file"),
    ("directory", "is not a regular file"),
    ("device", "is not a regular file"),
])
def test_store_refuses_unread_what_it_cannot_hold(tmp_path, caplog, kind, problem):
    """Nothing waits on a FIFO or reads past the limit: each call answers at once."""
    path = tmp_path / "store.json"
    if kind == "large":
        path.write_text(json.dumps({"workspaces": [{"id": i, "name": "x" * 10} for i in range(60)]}))
    elif kind == "fifo":
        os.mkfifo(str(path))
    elif kind == "directory":
        path.mkdir()
    else:
        os.symlink("/dev/zero", str(path))  # would never end
    zorvik.configure(store_path=str(path), max_store_bytes=1000)
    outcomes = []

    def calls():
        for call in (zorvik.get_joined_workspaces, lambda: zorvik.set_joined_workspace(workspace_id=1)):
            with pytest.raises(_store.StoreError) as info:
                call()
            outcomes.append(str(info.value))

    worker = threading.Thread(target=calls, daemon=True)
    worker.start()
    worker.join(10)
    assert outcomes == [f"The workspace store {problem}."] * 2
    assert f"The workspace store {path} {problem}." in caplog.text
    zorvik.configure(store_path=str(path), max_store_bytes=1000, log=QUIET)
    assert_no_leaks(lambda: raises_with(zorvik.get_joined_workspaces, _store.StoreError),
                    repeat=100, warm_up=1100)
    if kind == "large":
        zorvik.configure(store_path=str(path))
        assert len(zorvik.get_joined_workspaces()) == 60


def test_store_write_keeps_the_file_mode_and_group(tmp_path):
    path = tmp_path / "store.json"
    zorvik.configure(store_path=str(path))
    zorvik.get_joined_workspaces()
    # a group of ours other than the one new files get, where there is one
    groups = [g for g in os.getgroups() if g != os.getegid()] or [os.getegid()]
    os.chown(str(path), -1, groups[0])
    os.chmod(str(path), 0o640)
    zorvik.set_joined_workspace(workspace_id=2)
    status = os.stat(str(path))
    assert json.loads(path.read_text())["current"] == 2
    assert (stat.S_IMODE(status.st_mode), status.st_gid) == (0o640, groups[0])


def test_store_write_removes_temporary_files_of_writers_gone(tmp_path, monkeypatch):
    path = tmp_path / "store.json"
    service = zorvik.configure(store_path=str(path))
    zorvik.get_joined_workspaces()
    gone = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"],
                          capture_output=True, text=True).stdout.strip()
    live = str(os.getppid())  # a live process other than ours
    names = {
        f"store.json.{gone}.k2j4h6ab.tmp": False,        # its writer died
        f"store.json.{os.getpid()}.zx81qq_w.tmp": False,  # ours, no write of ours uses it
        f"store.json.{os.getpid()}.inuse000.tmp": True,   # ours, a write of ours uses it
        f"store.json.{live}.a1b2c3d4.tmp": True,          # a live writer's
        "store.json.bak": True, f"other.json.{gone}.k2j4h6ab.tmp": True,  # not ours
    }
    for name in names:
        (tmp_path / name).write_text("{")
    monkeypatch.setattr(service.store, "_writing",
                        {str(tmp_path / f"store.json.{os.getpid()}.inuse000.tmp")})
    zorvik.set_joined_workspace(workspace_id=1)
    assert sorted(os.listdir(str(tmp_path))) == sorted(
        ["store.json", "store.json.lock"] + [name for name, kept in names.items() if kept])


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


def assert_no_secret(text, password=SECRET, user="user"):
    """None of the forms a credential may take in `text`."""
    token = base64.b64encode(f"{user}:{password}".encode()).decode()
    alone = base64.b64encode(password.encode()).decode()
    for form in (password, password.upper(), f"{user}:", token, token.rstrip("="), alone):
        assert form not in text, form


# Setups that give the URL to call (standin, monkeypatch, exit stack).

def _closed_port(*_):
    return f"http://127.0.0.1:{free_port()}"


def _unresolvable(*_):
    return "http://zorvik.invalid"


def _self_signed(standin, monkeypatch, stack):
    return stack.enter_context(running_platform(Platform(), tls=True))


def _proxy(value):
    def setup(standin, monkeypatch, stack):
        monkeypatch.setenv("ALL_PROXY", value.format(port=free_port(), secret=SECRET))
        return standin.url
    return setup


COOLS = " Requests to it fail at once for the next 30 s."


# How each failing call is answered, how often the platform was asked for it,
# whether a cool-down started, and what the log says. The setup is the
# stand-in's attributes, or a function giving the URL to call.
@pytest.mark.parametrize("setup, status, text, asked, cools, logged", [
    # the client's own request: passed on, and no failure of the platform
    ({"fail_status": 404, "fail_message": "Workspace 5 does not exist."}, 404,
     "Workspace 5 does not exist.", 1, False, None),
    ({"fail_status": 400, "fail_message": None}, 400,
     "The Zorvik platform answered 400 Bad Request.", 1, False, None),
    ({"fail_status": 409, "fail_message": "taken"}, 409, "taken", 1, False, None),
    ({"fail_status": 422, "fail_message": "no such id"}, 422, "no such id", 1, False, None),
    # the platform's failure, or its refusal of our credentials: 502 naming its status
    ({"fail_status": 500, "fail_message": "database down"}, 502,
     "The Zorvik platform answered 500 Internal Server Error: database down", 1, False,
     "answered status 500"),
    # a user name alone is no secret
    ({"fail_status": 403, "fail_message": "user may not list workspaces"}, 502,
     "The Zorvik platform answered 403 Forbidden: user may not list workspaces", 1, False,
     "answered status 403"),
    # a message that repeats the credentials is replaced by our own
    ({"fail_status": 401, "fail_message": f"bad login user:{SECRET}"}, 502,
     "The Zorvik platform answered 401 Unauthorized.", 1, False, "answered status 401"),
    # asked once: its Retry-After is not waited for
    ({"fail_status": 503, "fail_message": None}, 502,
     "The Zorvik platform answered 503 Service Unavailable.", 1, False, "answered status 503"),
    ({"fail_status": 302, "fail_message": "moved"}, 502,
     "The Zorvik platform answered with the unexpected status 302.", 1, False,
     "answered status 302"),
    # answers that are not HTTP: the platform is up, and asked once
    ({"mode": "many-headers"}, 502, _cause.NOT_HTTP, 1, False,
     "answer not valid HTTP (got more than 100 headers)"),
    ({"mode": "long-header"}, 502, _cause.NOT_HTTP, 1, False,
     "answer not valid HTTP (got more than 65536 bytes when reading header line)"),
    ({"mode": "no-status-line"}, 502, _cause.NOT_HTTP, 1, False,
     "answer not valid HTTP (no valid status line)"),
    ({"raw_answer": b"<html>"}, 502, _client.BAD_ANSWER, 1, False,
     "answer is not a workspace list"),
    ({"mode": "inflate", "inflate_bytes": 2 * 1024 * 1024}, 502, _client.TOO_LARGE, 1, False,
     "answer larger than the size limit of 1048576 bytes"),
    # no answer: a cool-down starts
    ({"mode": "close"}, 502, _cause.CLOSED, 1, True, "closed the connection without answering"),
    ({"mode": "stall"}, 504, _client.TIMED_OUT, 1, True, "timed out after 5 s waiting for the answer"),
    (_closed_port, 502, None, 0, True, "connection refused"),
    (_unresolvable, 502, None, 0, True, "name not resolved"),
    (_proxy("http://127.0.0.1:{port}"), 502, None, 0, True,
     "the proxy http://127.0.0.1:{port} (ALL_PROXY): connection refused"),
    # a certificate refused is no connection failure
    (_self_signed, 502, _cause.CERTIFICATE, 0, False,
     "TLS certificate not accepted (self-signed certificate)"),
    (_proxy("socks5://u:{secret}@127.0.0.1:{port}"), 502,
     "ALL_PROXY names a proxy that the server cannot use.", 0, False,
     "the proxy in ALL_PROXY (socks5://127.0.0.1:{port}) needs SOCKS support"),
])
def test_client_failure_causes(standin, clock, monkeypatch, caplog, setup, status, text, asked,
                               cools, logged):
    for name in ("REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "SSL_CERT_FILE", "ALL_PROXY", "all_proxy"):
        monkeypatch.delenv(name, raising=False)
    standin.clock = clock
    with contextlib.ExitStack() as stack:
        if callable(setup):
            url = setup(standin, monkeypatch, stack)
        else:
            url = standin.url
            for name, value in setup.items():
                setattr(standin, name, value)
        if logged is not None and "{port}" in logged:
            logged = logged.format(port=os.environ["ALL_PROXY"].rsplit(":", 1)[1])
        monkeypatch.setenv("ZORVIK_URL", with_credentials(url))
        zorvik.configure(cooldown=30)
        with caplog.at_level(logging.INFO, "corvanix.zorvik"):
            lines = []

            def call_and_log():
                caplog.clear()
                answer = answer_of(zorvik.get_joined_workspaces)[:2]
                lines.append([r.getMessage() for r in caplog.records
                              if r.name == "corvanix.zorvik" and r.levelno >= logging.WARNING])
                assert_no_secret(caplog.text)
                return answer

            assert call_and_log() == (status, text or "(connection failure)")
            assert len(standin.seen) == asked
            again = call_and_log()
            if cools:  # failed at once, unasked
                assert again == (status, (text or _errors.UNREACHABLE) +
                                 " Calls fail at once until the next attempt in 30 s.")
                assert len(standin.seen) == asked
            else:
                assert again == (status, text or "(connection failure)")
                assert len(standin.seen) == 2 * asked
            clock.advance(30)
            call_and_log()
    if logged is None:
        assert lines == [[], [], []]
        return
    prefix = f"Zorvik platform {url}: "
    assert len(lines[0]) == 1 and lines[0][0].startswith(prefix + logged), lines
    end = COOLS if cools else ""
    assert lines[0][0].endswith("." + end)
    words = lines[0][0][len(prefix):len(lines[0][0]) - len(end) - 1]
    assert lines[1] == []  # the same again is counted ...
    # ... and the count logged when that time is over
    assert re.fullmatch(re.escape(f"{prefix}1 more request failed the same way ({words}) in the "
                                  "last ") + r"\d+ s\.", lines[2][0])
    assert lines[2][1:] == lines[0]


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
        assert answer_of(call)[:2] == (502, _errors.INVALID_URL)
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


# -- credentials kept apart from the configuration ----------------------------

def sent_credentials(standin):
    return base64.b64decode(standin.seen[-1]["authorization"].split()[1]).decode()


def write_password_file(path, content, mode=0o600):
    with open(path, "wb") as f:
        f.write(content.encode() if isinstance(content, str) else content)
    os.chmod(path, mode)
    return str(path)


def test_password_file_is_used_as_it_changes(standin, tmp_path, caplog):
    path = write_password_file(tmp_path / "password", SECRET + "\n", 0o644)
    zorvik.configure(url=standin.url, username="alice", password_file=path)
    assert answer_of(zorvik.get_joined_workspaces)[:2] == (502, _errors.UNUSABLE_CREDENTIALS)
    assert standin.seen == []
    os.chmod(path, 0o600)
    zorvik.get_joined_workspaces()
    assert sent_credentials(standin) == f"alice:{SECRET}"  # without the line end
    write_password_file(path, "rotated-" + SECRET)  # rewritten in place
    zorvik.set_joined_workspace(workspace_id=10)
    assert sent_credentials(standin) == f"alice:rotated-{SECRET}"
    # replaced by another file, as secret stores do
    os.replace(write_password_file(tmp_path / "new", f"again-{SECRET}\r\n"), path)
    zorvik.get_joined_workspaces()
    assert sent_credentials(standin) == f"alice:again-{SECRET}"
    # the platform's message repeating the file's password is not passed on
    standin.fail_status, standin.fail_message = 401, "wrong password again-" + SECRET
    assert answer_of(zorvik.get_joined_workspaces)[:2] == (
        502, "The Zorvik platform answered 401 Unauthorized.")
    assert_no_secret(caplog.text, password=f"again-{SECRET}", user="alice")


@pytest.mark.parametrize("content, mode, problem", [
    (SECRET, 0o644, "is open to other users (mode 0644); let its owner alone read it (chmod 600)"),
    (SECRET, 0o640, "is open to other users (mode 0640); let its owner alone read it (chmod 600)"),
    (SECRET, 0o602, "is open to other users (mode 0602); let its owner alone read it (chmod 600)"),
    (None, None, "cannot be read (No such file or directory)"),
    ("directory", None, "is not a regular file"),
    ("", 0o600, "is empty"),
    ("\n", 0o600, "is empty"),
    (f"{SECRET}\nsecond line", 0o600, "holds more than one line"),
    (b"\xff" + SECRET.encode(), 0o600, "is not UTF-8 text"),
    ("x" * 5000, 0o600, "is larger than 4096 bytes"),
])
def test_unusable_password_file_is_logged_once_and_answers_502(standin, tmp_path, caplog,
                                                                content, mode, problem):
    path = tmp_path / "password"
    if content == "directory":
        path.mkdir()
    elif content is not None:
        write_password_file(path, content, mode)
    zorvik.configure(url=standin.url, password_file=str(path))
    with caplog.at_level(logging.ERROR, "corvanix.zorvik"):
        for call in (zorvik.get_joined_workspaces, lambda: zorvik.set_joined_workspace(workspace_id=1)):
            assert answer_of(call)[:2] == (502, _errors.UNUSABLE_CREDENTIALS)
    assert [r.getMessage() for r in caplog.records] == [
        f"The Zorvik password file {path} (ZorvikWorkspacesApp.password_file) {problem}"
        "; requests answer 502 until it is corrected."]
    assert SECRET not in caplog.text and standin.seen == []


def test_credentials_in_two_places_are_refused(standin, monkeypatch, tmp_path, caplog):
    monkeypatch.setenv("ZORVIK_URL", with_credentials(standin.url))
    zorvik.configure(password_file=write_password_file(tmp_path / "password", SECRET))
    assert answer_of(zorvik.get_joined_workspaces)[:2] == (502, _errors.UNUSABLE_CREDENTIALS)
    assert "ZORVIK_URL holds user information and ZorvikWorkspacesApp.username or " \
           "ZorvikWorkspacesApp.password_file gives credentials too" in caplog.text
    assert SECRET not in caplog.text and standin.seen == []


@pytest.mark.parametrize("raised, kind, status, message", [
    (requests.exceptions.ReadTimeout, requests.exceptions.RequestException, 504, _client.TIMED_OUT),
    (requests.exceptions.ConnectTimeout, requests.exceptions.RequestException, 504, _client.TIMED_OUT),
    (requests.exceptions.ChunkedEncodingError, requests.exceptions.RequestException, 502,
     _cause.REQUEST_FAILED),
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


@pytest.mark.parametrize("misbehaviour", ["drip", "stall", "tls drip"])
def test_client_call_ends_by_the_deadline(request, clock, monkeypatch, misbehaviour):
    """Drip-fed headers or a stall after them, the platform's time kept by
    the clock: 504 once the deadline has passed on it, not the whole answer."""
    standin = request.getfixturevalue("tls_platform" if "tls" in misbehaviour else "standin")
    monkeypatch.setenv("ZORVIK_URL", with_credentials(standin.url))
    zorvik.configure(deadline=30, cooldown=0)
    assert len(zorvik.get_joined_workspaces()) == 2
    # a second a byte: the answer would take minutes
    standin.mode, standin.drip_interval, standin.clock = misbehaviour.split()[-1], 1.0, clock
    for call in (zorvik.get_joined_workspaces, lambda: zorvik.set_joined_workspace(workspace_id=10)):
        start = clock()
        status, message, took = answer_of(call)
        assert (status, message) == (504, _client.TIMED_OUT)
        assert clock() - start >= 30
        assert took < 10  # ended by the clock, not by 30 real seconds


@pytest.mark.parametrize("misbehaviour", ["connect", "tls handshake"])
def test_client_call_ends_by_the_deadline_in_real_time(request, stalled_connect, monkeypatch,
                                                       misbehaviour):
    """An unanswered connect or TLS handshake waits in the kernel: 504 by
    the deadline in real time."""
    if misbehaviour == "connect":
        url = stalled_connect
    else:
        silent = socket.socket()  # takes connections, never says a word
        request.addfinalizer(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        url = f"https://127.0.0.1:{silent.getsockname()[1]}"
    monkeypatch.setenv("ZORVIK_URL", with_credentials(url))
    zorvik.configure(deadline=DEADLINE, cooldown=0)
    for call in (zorvik.get_joined_workspaces, lambda: zorvik.set_joined_workspace(workspace_id=10)):
        status, message, took = answer_of(call)
        assert (status, message) == (504, _client.TIMED_OUT)
        assert DEADLINE * 0.9 < took < DEADLINE + 2


@pytest.mark.parametrize("down", ["stall", "unreachable"])
def test_client_fails_fast_during_the_cooldown(standin, clock, monkeypatch, down):
    url = standin.url if down == "stall" else f"http://127.0.0.1:{free_port()}"
    standin.mode, standin.clock = "stall", clock
    monkeypatch.setenv("ZORVIK_URL", url)
    zorvik.configure(cooldown=30)
    status, first, _ = answer_of(zorvik.get_joined_workspaces)
    seen = len(standin.seen)
    for passed, left in ((0, 30), (10.5, 20), (19, 1)):
        clock.advance(passed)
        status_again, message, _ = answer_of(lambda: zorvik.set_joined_workspace(workspace_id=10))
        assert status_again == status == (504 if down == "stall" else 502)
        assert message.endswith(f"Calls fail at once until the next attempt in {left} s.")
    assert len(standin.seen) == seen  # unasked
    # then one call tries again, and ends the cool-down when the platform answers
    clock.advance(0.5)
    standin.mode = None
    if down == "stall":
        assert [w.id for w in zorvik.get_joined_workspaces()] == [10, 20]
        assert len(standin.seen) == seen + 1
        assert [w.id for w in zorvik.get_joined_workspaces()] == [10, 20]
    else:
        assert answer_of(zorvik.get_joined_workspaces)[1] == first


def test_client_cooldown_is_per_platform(standin, monkeypatch):
    down = f"127.0.0.1:{free_port()}"
    monkeypatch.setenv("ZORVIK_URL", f"http://user:{SECRET}@{down}")
    raised_by(zorvik.get_joined_workspaces)
    # the same platform with other credentials, or spelt otherwise, is still down
    for url in (f"http://other:pw@{down}/", f"HTTP://{down}"):
        monkeypatch.setenv("ZORVIK_URL", url)
        assert "Calls fail at once" in answer_of(zorvik.get_joined_workspaces)[1]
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
    "user:{decoded}", "{url}", "not {quoted} here", "password {alone} refused",
])
def test_client_never_passes_on_credentials(standin, monkeypatch, caplog, echo):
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
            url=url, quoted="pA%2fSS-W0RD", alone=base64.b64encode(b"Pa/ss-w0rd").decode())
    status, message, _ = answer_of(zorvik.get_joined_workspaces)
    assert (status, message) == (502, "The Zorvik platform answered 401 Unauthorized.")
    assert "answered status 401" in caplog.text
    assert_no_secret(caplog.text, password="Pa/ss-w0rd")
    assert "Pa%2Fss-w0rd".lower() not in caplog.text.lower()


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
def test_client_paths_leak_nothing(monkeypatch, tmp_path):
    # The stand-in runs apart: in this process it would be mid-request
    # whenever the count is taken. The long warm-up passes the calls after
    # which the interpreter gives a function its look-up caches (3.8: 1024).
    password = write_password_file(tmp_path / "password", SECRET)
    with standin_process() as url:
        monkeypatch.setenv("ZORVIK_URL", with_credentials(url))
        assert_no_leaks(zorvik.get_joined_workspaces, repeat=100, warm_up=1100)
        # the password from a file, looked at at every call
        zorvik.configure(url=url, username="user", password_file=password)
        assert_no_leaks(zorvik.get_joined_workspaces, repeat=100, warm_up=1100)
        zorvik.configure()
    # a status refused, an answer that is not HTTP, a connection closed
    # unanswered: each call asks, and logs (where the test's log keeps nothing)
    zorvik.configure(cooldown=0, log=QUIET)
    for mode in ("echo", "many-headers", "close"):
        with standin_process("--mode", mode) as url:
            monkeypatch.setenv("ZORVIK_URL", with_credentials(url))
            assert_no_leaks(lambda: raised_by(zorvik.get_joined_workspaces), repeat=100,
                            warm_up=1100)
    zorvik.configure()
    # a platform in its cool-down, a URL refused, a password file refused: no network
    monkeypatch.setenv("ZORVIK_URL", f"http://127.0.0.1:{free_port()}")
    raised_by(zorvik.get_joined_workspaces)
    assert_no_leaks(lambda: raised_by(zorvik.get_joined_workspaces), warm_up=1100)
    monkeypatch.setenv("ZORVIK_URL", f"http://bob:{SECRET}/x@127.0.0.1/")
    assert_no_leaks(lambda: raised_by(zorvik.get_joined_workspaces), warm_up=1100)
    zorvik.configure(url=f"http://bob:{SECRET}@127.0.0.1/")
    assert_no_leaks(lambda: raised_by(zorvik.get_joined_workspaces), warm_up=1100)
    os.chmod(password, 0o644)
    zorvik.configure(url="http://127.0.0.1/", password_file=password)
    assert_no_leaks(lambda: raised_by(zorvik.get_joined_workspaces), warm_up=1100)
