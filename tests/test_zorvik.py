"""The Zorvik functions behind the handler: embedded store and platform client."""
import json
import os

import pytest
import requests

import corvanix.zorvik as zorvik
from corvanix.server.misc.functions import parse_zorvik_exception
from corvanix.zorvik import _client, _store
from helpers import free_port
from zorvik_standin import Platform, running_platform

SECRET = "s3cr3t-pw"



def raised_by(fn, *args):
    with pytest.raises(requests.exceptions.RequestException) as info:
        fn(*args)
    return info.value


def assert_clean(exc):
    """No credential, in the exception or anything chained to it."""
    while exc is not None:
        assert SECRET not in str(exc) and SECRET not in repr(exc) and "user:" not in str(exc)
        exc = exc.__cause__ or (None if exc.__suppress_context__ else exc.__context__)


@pytest.fixture
def platform():
    p = Platform()
    with running_platform(p) as url:
        p.url = url
        yield p


def as_dicts(workspaces):
    assert type(workspaces) is list
    return [w.to_dict() for w in workspaces]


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
        raise OSError("disk full")

    monkeypatch.setattr(os, "fsync", crash)
    with pytest.raises(OSError, match="disk full"):
        zorvik.set_joined_workspace(workspace_id=2)
    assert open(path).read() == before
    assert os.listdir(os.path.dirname(path)) == [_store.FILE_NAME]


@pytest.mark.parametrize("content", ["{not json", '{"workspaces": [{"id": "1", "name": "x"}]}', "[]"])
def test_store_damaged_file_is_reported_not_replaced(content):
    path = _store.store_path()
    os.makedirs(os.path.dirname(path))
    with open(path, "w") as f:
        f.write(content)
    with pytest.raises(_store.StoreDamagedError, match="workspace store"):
        zorvik.get_joined_workspaces()
    assert open(path).read() == content


# -- platform client ----------------------------------------------------------

def test_client_lists_and_sets_through_the_platform(platform, monkeypatch):
    monkeypatch.setenv("ZORVIK_URL", platform.url.replace("//", f"//user:{SECRET}@") + "/")
    assert as_dicts(zorvik.get_joined_workspaces()) == [
        {"id": 10, "name": "Platform Research", "current": False},
        {"id": 20, "name": "Platform Sandbox", "current": False}]
    zorvik.set_joined_workspace(workspace_id=20)
    assert platform.current == 20
    assert [w.id for w in zorvik.get_joined_workspaces() if w.current] == [20]
    assert [(s["method"], s["path"]) for s in platform.seen] == [
        ("GET", "/api/workspaces"), ("PUT", "/api/workspaces/current"), ("GET", "/api/workspaces")]
    # user information travels as basic authentication
    assert all(s["authorization"].startswith("Basic ") for s in platform.seen)


@pytest.mark.parametrize("status, message, expected", [
    (404, "Workspace 5 does not exist.", "Workspace 5 does not exist."),
    (500, "database down", "database down"),
    (503, None, "The Zorvik platform answered 503 Service Unavailable."),
    # a message that repeats the credentials is replaced by our own
    (500, f"bad login user:{SECRET}", "The Zorvik platform answered 500 Internal Server Error."),
    (302, "moved", "The Zorvik platform answered with the unexpected status 302."),
])
def test_client_platform_failure(platform, monkeypatch, status, message, expected):
    monkeypatch.setenv("ZORVIK_URL", platform.url.replace("//", f"//user:{SECRET}@"))
    platform.fail_status, platform.fail_message = status, message
    for call in (zorvik.get_joined_workspaces, lambda: zorvik.set_joined_workspace(workspace_id=10)):
        exc = raised_by(call)
        assert type(exc) is requests.exceptions.HTTPError
        assert_clean(exc)
        assert parse_zorvik_exception(error_str=str(exc)) == (status if status >= 400 else 502, expected)


@pytest.mark.parametrize("body", ["<html>", '{"id": 1}', '[{"id": "1", "name": "x"}]'])
def test_client_unreadable_list_is_a_502(monkeypatch, platform, body):
    monkeypatch.setenv("ZORVIK_URL", platform.url)
    monkeypatch.setattr(requests.Response, "text", property(lambda self: body))
    exc = raised_by(zorvik.get_joined_workspaces)
    assert parse_zorvik_exception(error_str=str(exc)) == (502, _client.BAD_ANSWER)


@pytest.mark.parametrize("url, kind, status, message", [
    ("http://user:{secret}@127.0.0.1:{port}/", requests.exceptions.ConnectionError, None, None),
    ("htp://user:{secret}@127.0.0.1:{port}/", requests.exceptions.RequestException, 502, _client.INVALID_URL),
    ("http://user:{secret}@127.0.0.1:notaport/", requests.exceptions.RequestException, 502, _client.INVALID_URL),
    ("user:{secret}@127.0.0.1", requests.exceptions.RequestException, 502, _client.INVALID_URL),
])
def test_client_unreachable_or_malformed_url(monkeypatch, url, kind, status, message):
    monkeypatch.setenv("ZORVIK_URL", url.format(secret=SECRET, port=free_port()))
    for call in (zorvik.get_joined_workspaces, lambda: zorvik.set_joined_workspace(workspace_id=1)):
        exc = raised_by(call)
        assert type(exc) is kind
        assert_clean(exc)
        if status is not None:
            assert parse_zorvik_exception(error_str=str(exc)) == (status, message)


@pytest.mark.parametrize("raised, kind, status, message", [
    (requests.exceptions.ReadTimeout, requests.exceptions.RequestException, 504, _client.TIMED_OUT),
    (requests.exceptions.ConnectTimeout, requests.exceptions.ConnectionError, None, None),
    (requests.exceptions.ChunkedEncodingError, requests.exceptions.RequestException, 502,
     _client.REQUEST_FAILED),
])
def test_client_library_failures_get_our_texts(monkeypatch, raised, kind, status, message):
    url = f"http://user:{SECRET}@127.0.0.1:1/"
    monkeypatch.setenv("ZORVIK_URL", url)

    def fail(*args, **kwargs):
        assert kwargs["timeout"] == _client.TIMEOUT and kwargs["allow_redirects"] is False
        raise raised(f"failed talking to {url}")

    monkeypatch.setattr(requests, "request", fail)
    exc = raised_by(zorvik.get_joined_workspaces)
    assert type(exc) is kind
    assert_clean(exc)
    if status is not None:
        assert parse_zorvik_exception(error_str=str(exc)) == (status, message)


@pytest.mark.parametrize("text", [f"HTTPConnectionPool(host='user:{SECRET}@h'): boom", "", "999: x", "404:"])
def test_parse_never_echoes_what_it_cannot_parse(text):
    assert parse_zorvik_exception(error_str=text) == (502, "The Zorvik platform request failed.")
