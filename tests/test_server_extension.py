"""The installed server extension in a real Jupyter server, as a client sees it."""
import json

import pytest
from traitlets.config import Config

from corvanix.zorvik import _client, _store
from helpers import free_port
from zorvik_standin import Platform, running_platform

ROUTE = "api/zorvik/workspaces"
SECRET = "s3cr3t-pw"
MISSING = {"message": "workspace_id is required in the body of the request."}


@pytest.fixture
def jp_server_config():
    return Config({"ServerApp": {"jpserver_extensions": {"corvanix.server.extension": True}}})


@pytest.fixture
def call(jp_fetch):
    """One request on the extension's route; gives (status, body, response)."""
    async def call(method="GET", body=None, **kwargs):
        response = await jp_fetch(ROUTE, method=method, body=body, raise_error=False, **kwargs)
        return response.code, json.loads(response.body), response
    return call


@pytest.fixture
def platform(monkeypatch):
    p = Platform()
    with running_platform(p) as url:
        monkeypatch.setenv("ZORVIK_URL", url.replace("//", f"//user:{SECRET}@"))
        yield p


def ours(response):
    """An answer of the handler's own: JSON with its exact byte length."""
    assert response.headers["Content-Type"] == "application/json"
    assert int(response.headers["Content-Length"]) == len(response.body)
    assert SECRET.encode() not in response.body and b"Traceback" not in response.body
    return response


def joined(body):
    return [w["id"] for w in body if w["current"]]


async def test_embedded_list_set_and_list_again(call):
    status, body, response = await call()
    assert status == 200 and ours(response)
    assert [w["id"] for w in body] == [1, 2, 3] and joined(body) == []
    status, body, response = await call("POST", json.dumps({"workspace_id": 2}))
    assert (status, body) == (200, {"success": True}) and ours(response)
    status, body, _ = await call()
    assert joined(body) == [2]
    assert json.load(open(_store.store_path()))["current"] == 2


@pytest.mark.parametrize("body, status, answer", [
    ("{}", 400, MISSING),
    ('{"workspace_id": 99}', 404, {"error": "Workspace 99 does not exist."}),
])
async def test_embedded_refusals(call, body, status, answer):
    got_status, got, response = await call("POST", body)
    assert (got_status, got) == (status, answer) and ours(response)
    _, listed, _ = await call()
    assert joined(listed) == []


@pytest.mark.parametrize("body, status, message", [
    ('{"workspace_id": "2"}', 500, "Unhandled error"),
    ("{not json", 400, "Invalid JSON in body of request"),
])
async def test_framework_answers_bad_bodies(call, body, status, message):
    got_status, got, response = await call("POST", body)
    assert got_status == status and got["message"] == message
    assert not got.get("traceback") and b"Traceback" not in response.body
    _, listed, _ = await call()
    assert joined(listed) == []


async def test_damaged_store_is_a_500_with_its_text(call):
    path = _store.store_path()
    await call()  # creates it
    with open(path, "w") as f:
        f.write("{torn")
    status, body, response = await call()
    assert (status, body) == (500, {"error": f"The workspace store {path} is not valid JSON."})
    assert ours(response)


@pytest.mark.parametrize("method, body", [("GET", None), ("POST", '{"workspace_id": 1}')])
async def test_request_without_token_is_refused(call, method, body):
    status, _, _ = await call(method, body, headers={"Authorization": ""})
    assert status == 403
    _, listed, _ = await call()
    assert joined(listed) == []


async def test_remote_list_set_and_list_again(call, platform):
    status, body, response = await call()
    assert status == 200 and ours(response)
    assert [w["id"] for w in body] == [10, 20]
    status, body, response = await call("POST", json.dumps({"workspace_id": 10}))
    assert (status, body) == (200, {"success": True}) and ours(response)
    assert platform.current == 10
    _, body, _ = await call()
    assert joined(body) == [10]


@pytest.mark.parametrize("status, message", [(404, "Workspace 3 does not exist."), (500, "database down")])
@pytest.mark.parametrize("method, body", [("GET", None), ("POST", '{"workspace_id": 3}')])
async def test_remote_platform_failures(call, platform, status, message, method, body):
    platform.fail_status, platform.fail_message = status, message
    got_status, got, response = await call(method, body)
    assert (got_status, got) == (status, {"error": message}) and ours(response)


async def test_remote_message_with_credentials_is_not_repeated(call, platform):
    platform.fail_status, platform.fail_message = 500, f"cannot log in user:{SECRET}"
    status, body, response = await call()
    assert (status, body) == (500, {"error": "The Zorvik platform answered 500 Internal Server Error."})
    assert ours(response)



@pytest.mark.parametrize("url, answer", [
    ("http://user:{secret}@127.0.0.1:{port}/", {"error": "Zorvik URL is invalid."}),
    ("htp://user:{secret}@127.0.0.1:{port}/", {"error": _client.INVALID_URL}),
])
@pytest.mark.parametrize("method, body", [("GET", None), ("POST", '{"workspace_id": 3}')])
async def test_remote_unreachable_or_malformed_url(call, monkeypatch, url, answer, method, body):
    monkeypatch.setenv("ZORVIK_URL", url.format(secret=SECRET, port=free_port()))
    status, got, response = await call(method, body)
    assert (status, got) == (502, answer) and ours(response)
