"""The installed server extension in a real Jupyter server, as a client sees it."""
import asyncio
import base64
import errno
import json
import logging
import os
import re
import stat

import pytest
from traitlets.config import Config

import corvanix.zorvik as zorvik
from corvanix.zorvik import _client, _errors, _store
from helpers import assert_no_leaks, free_port

ROUTE = "api/zorvik/workspaces"
SECRET = "s3cr3t-pw"
MISSING = {"message": "workspace_id is required in the body of the request."}


@pytest.fixture
def zorvik_options(request, tmp_path):
    """The extension's options for the test's server. In their texts,
    "{standin}" is the stand-in platform's address, "{tmp}" the test's
    temporary directory."""
    options = dict(getattr(request, "param", {}))
    for name, value in options.items():
        if isinstance(value, str):
            fill = {"tmp": str(tmp_path)}
            if "{standin}" in value:
                fill["standin"] = request.getfixturevalue("standin").url.split("//")[1]
            options[name] = value.format(**fill)
    return options


@pytest.fixture
def jp_server_config(zorvik_options):
    return Config({"ServerApp": {"jpserver_extensions": {"corvanix.server.extension": True}},
                   "ZorvikWorkspacesApp": zorvik_options})


@pytest.fixture
def call(jp_fetch):
    """One request on the extension's route; gives (status, body, response)."""
    async def call(method="GET", body=None, **kwargs):
        response = await jp_fetch(ROUTE, method=method, body=body, raise_error=False, **kwargs)
        return response.code, json.loads(response.body), response
    return call


@pytest.fixture
def platform(monkeypatch, standin):
    monkeypatch.setenv("ZORVIK_URL", standin.url.replace("//", f"//user:{SECRET}@"))
    return standin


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
    assert json.load(open(zorvik.store_path()))["current"] == 2


@pytest.mark.parametrize("body, status, answer", [
    ("{}", 400, MISSING),
    ('{"workspace_id": 99}', 404, {"error": "Workspace 99 does not exist."}),
])
async def test_embedded_refusals(call, body, status, answer):
    got_status, got, response = await call("POST", body)
    assert (got_status, got) == (status, answer) and ours(response)
    _, listed, _ = await call()
    assert joined(listed) == []


NOT_AN_OBJECT = "The request body must be a JSON object."
NOT_AN_ID = "workspace_id must be an integer or null."


# Each shape of a client's mistake once; none reaches the handler, none
# changes the joined workspace or logs a traceback.
@pytest.mark.parametrize("body, message", [
    ("[]", NOT_AN_OBJECT), ('"2"', NOT_AN_OBJECT), ("", NOT_AN_OBJECT),
    ('{"workspace_id": "2"}', NOT_AN_ID), ('{"workspace_id": 2.9}', NOT_AN_ID),
    ('{"workspace_id": true}', NOT_AN_ID), ('{"workspace_id": [1]}', NOT_AN_ID),
    ('{"workspace_id": {"id": 1}}', NOT_AN_ID),
])
async def test_client_mistakes_are_told_400(call, caplog, body, message):
    with caplog.at_level(logging.DEBUG):
        got_status, got, response = await call("POST", body)
    assert (got_status, got) == (400, {"message": message}) and ours(response)
    # The server's access line logs every 4xx at WARNING, the handler's own 400 too.
    ours_logged = [r for r in caplog.records if r.funcName != "log_request"]
    assert not [r for r in ours_logged if r.levelno > logging.INFO], ours_logged
    _, listed, _ = await call()
    assert joined(listed) == []


def test_body_check_leaks_nothing():
    from corvanix.server.body_check import body_problem
    bodies = [b"[]", b'{"workspace_id": "2"}', b'{"workspace_id": 2}', b"{not json", b""]
    assert_no_leaks(lambda: [body_problem(b) for b in bodies], repeat=200)


@pytest.mark.parametrize("body, status, message", [
    ("{not json", 400, "Invalid JSON in body of request"),
])
async def test_framework_answers_bad_bodies(call, body, status, message):
    got_status, got, response = await call("POST", body)
    assert got_status == status and got["message"] == message
    assert not got.get("traceback") and b"Traceback" not in response.body
    _, listed, _ = await call()
    assert joined(listed) == []


async def test_damaged_store_is_a_500_with_its_text(call):
    path = zorvik.store_path()
    await call()  # creates it
    with open(path, "w") as f:
        f.write("{torn")
    status, body, response = await call()
    # the path goes to the server's log, not to the client
    assert (status, body) == (500, {"error": "The workspace store is not valid JSON."})
    assert ours(response)


@pytest.mark.parametrize("zorvik_options", [{"store_path": "{tmp}/link.json"}], indirect=True)
async def test_store_behind_a_symlink_on_a_file_system_without_directory_sync(
        call, monkeypatch, tmp_path, zorvik_options):
    # The option names a symlink to the store, on a file system that refuses
    # to sync directories, as some FUSE and network mounts do.
    target = tmp_path / "real" / "store.json"
    target.parent.mkdir()
    os.symlink(str(target), zorvik_options["store_path"])
    real_fsync = os.fsync

    def fsync(fd):
        if stat.S_ISDIR(os.fstat(fd).st_mode):
            raise OSError(errno.EINVAL, "Invalid argument")
        real_fsync(fd)

    monkeypatch.setattr(os, "fsync", fsync)
    status, body, _ = await call()
    assert status == 200 and joined(body) == []
    status, body, _ = await call("POST", json.dumps({"workspace_id": 3}))
    assert (status, body) == (200, {"success": True})
    assert os.readlink(zorvik_options["store_path"]) == str(target)
    assert json.load(open(str(target)))["current"] == 3
    # no temporary file left; the writers' lock file beside the target
    assert sorted(os.listdir(str(target.parent))) == ["store.json", "store.json.lock"]


@pytest.mark.parametrize("method, body", [("GET", None), ("POST", '{"workspace_id": 1}')])
async def test_request_without_token_is_refused(call, method, body):
    status, _, _ = await call(method, body, headers={"Authorization": ""})
    assert status == 403
    _, listed, _ = await call()
    assert joined(listed) == []


LIMIT = 64 * 1024


@pytest.mark.parametrize("body, headers, status, answer", [
    # up to the limit: read whole and handed to the handler
    (json.dumps({"workspace_id": 2}).ljust(LIMIT), {}, 200, {"success": True}),
    # past it, or anonymous: refused before the body is read
    (json.dumps({"workspace_id": 2}).ljust(LIMIT + 1), {}, 413,
     {"message": f"A request body may hold at most {LIMIT} bytes.", "reason": None}),
    (json.dumps({"workspace_id": 2}), {"Authorization": ""}, 403, None),
])
async def test_request_bodies_are_bounded(call, body, headers, status, answer):
    got_status, got, _ = await call("POST", body, headers=headers)
    assert got_status == status
    if answer is not None:
        assert got == answer
    _, listed, _ = await call()
    assert joined(listed) == ([2] if status == 200 else [])


async def test_remote_list_set_and_list_again(call, platform):
    status, body, response = await call()
    assert status == 200 and ours(response)
    assert [w["id"] for w in body] == [10, 20]
    status, body, response = await call("POST", json.dumps({"workspace_id": 10}))
    assert (status, body) == (200, {"success": True}) and ours(response)
    assert platform.current == 10
    _, body, _ = await call()
    assert joined(body) == [10]


@pytest.mark.parametrize("status, message, answer", [
    (404, "Workspace 3 does not exist.", (404, "Workspace 3 does not exist.")),
    # the platform's own failure, or its refusal of our credentials, is no
    # failure of Jupyter's nor of the client's login
    (500, "database down", (502, "The Zorvik platform answered 500 Internal Server Error: "
                                 "database down")),
    (401, "who are you?", (502, "The Zorvik platform answered 401 Unauthorized: who are you?")),
    # a message that repeats the credentials is not passed on
    (500, f"cannot log in user:{SECRET}", (502, "The Zorvik platform answered 500 Internal "
                                                "Server Error.")),
])
@pytest.mark.parametrize("method, body", [("GET", None), ("POST", '{"workspace_id": 3}')])
async def test_remote_platform_failures(call, platform, status, message, answer, method, body):
    platform.fail_status, platform.fail_message = status, message
    got_status, got, response = await call(method, body)
    assert (got_status, got) == (answer[0], {"error": answer[1]}) and ours(response)



@pytest.mark.parametrize("url, answer", [
    ("http://user:{secret}@127.0.0.1:{port}/", {"error": "Zorvik URL is invalid."}),
    ("htp://user:{secret}@127.0.0.1:{port}/", {"error": _errors.INVALID_URL}),
])
@pytest.mark.parametrize("method, body", [("GET", None), ("POST", '{"workspace_id": 3}')])
async def test_remote_unreachable_or_malformed_url(call, monkeypatch, url, answer, method, body):
    monkeypatch.setenv("ZORVIK_URL", url.format(secret=SECRET, port=free_port()))
    status, got, response = await call(method, body)
    assert (status, got) == (502, answer) and ours(response)


def _extension_app(serverapp):
    (app,) = serverapp.extension_manager.extension_apps["corvanix.server.extension"]
    return app


@pytest.mark.parametrize("zorvik_options", [
    {"url": "http://{standin}/", "username": "cfg", "password_file": "{tmp}/password",
     "deadline": 20, "cooldown": 30}], indirect=True)
async def test_drip_holds_the_server_until_the_deadline(call, jp_fetch, standin, clock,
                                                        zorvik_options):
    """The options come from the server's configuration; a dripping platform
    holds the request for the deadline on the platform's clock, then fails
    at once for the cool-down."""
    with open(os.open(zorvik_options["password_file"], os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
        f.write(SECRET)
    status, body, _ = await call()
    assert status == 200 and [w["id"] for w in body] == [10, 20]
    assert standin.seen[0]["authorization"] == "Basic " + base64.b64encode(
        f"cfg:{SECRET}".encode()).decode()
    standin.mode, standin.drip_interval, standin.clock = "drip", 1.0, clock
    start = clock()

    async def server_status():
        await asyncio.sleep(0.05)
        response = await jp_fetch("api", "status")
        assert response.code == 200
        return clock() - start

    (status, body, response), status_after = await asyncio.gather(call(), server_status())
    assert (status, body) == (504, {"error": _client.TIMED_OUT}) and ours(response)
    # the server waits with the call at most until the deadline
    assert status_after < 20 + 10
    seen = len(standin.seen)
    clock.advance(10)
    status, body, response = await call("POST", json.dumps({"workspace_id": 10}))
    assert status == 504 and ours(response)
    # 30 s from the failure, less the 10 just passed and any the drip spent since
    left = re.fullmatch(re.escape(_client.TIMED_OUT) + r" Calls fail at once until the next "
                        r"attempt in (\d+) s\.", body["error"]).group(1)
    assert 10 <= int(left) <= 20
    assert len(standin.seen) == seen
    # past the cool-down one request tries again, and its answer ends it
    clock.advance(20)
    standin.mode = None
    status, body, _ = await call()
    assert status == 200 and len(standin.seen) == seen + 1


@pytest.mark.parametrize("option, url, problem", [
    (None, f"http://bob:{SECRET}/x@127.0.0.1:1/", "(ZORVIK_URL) is refused: its user information"),
    (None, "ftp://127.0.0.1/", "(ZORVIK_URL) is refused: it is not an http"),
    # the server shows its options in its log: no credentials there
    ("url", f"http://bob:{SECRET}@{{standin}}/", "(ZorvikWorkspacesApp.url) is refused: it holds "
     "user information, which the server shows in its log; give the password in the file named "
     "by ZorvikWorkspacesApp.password_file (and the user in ZorvikWorkspacesApp.username), or "
     "the whole URL in ZORVIK_URL; requests answer 502"),
])
async def test_refused_url_is_logged_plainly_and_answers_502(call, jp_serverapp, monkeypatch,
                                                             standin, option, url, problem):
    url = url.format(standin=standin.url.split("//")[1])
    app = _extension_app(jp_serverapp)
    answer = _errors.invalid_url(f"ZorvikWorkspacesApp.{option}" if option else "ZORVIK_URL")
    if option is None:
        monkeypatch.setenv("ZORVIK_URL", url)
    else:
        monkeypatch.setattr(app, option, url)
    lines = []
    handler = logging.Handler()
    handler.emit = lambda record: lines.append(handler.format(record))
    app.log.addHandler(handler)
    try:
        app.initialize_settings()
        for method, body in (("GET", None), ("POST", '{"workspace_id": 3}')):
            status, got, response = await call(method, body)
            assert (status, got) == (502, {"error": answer}) and ours(response)
    finally:
        app.log.removeHandler(handler)
    assert len(lines) == 1 and problem in lines[0]
    assert SECRET not in lines[0] and "bob" not in lines[0] and "127.0.0.1" not in lines[0]
    assert standin.seen == []


async def test_metrics_show_platform_calls_and_store_operations(call, jp_fetch, monkeypatch,
                                                                 standin):
    async def scrape():
        from prometheus_client.parser import text_string_to_metric_families
        response = await jp_fetch("metrics", method="GET")
        return {(s.name, tuple(sorted(s.labels.items()))): s.value
                for f in text_string_to_metric_families(response.body.decode())
                for s in f.samples}

    before = await scrape()
    assert (await call("POST", '{"workspace_id": 2}'))[0] == 200
    assert (await call("POST", '{"workspace_id": 99}'))[0] == 404
    monkeypatch.setenv("ZORVIK_URL", standin.url.replace("//", f"//user:{SECRET}@"))
    assert (await call())[0] == 200
    standin.fail_status, standin.fail_message = 500, "database down"
    assert (await call())[0] == 502
    after = await scrape()

    def grew(name, **labels):
        key = (name, tuple(sorted(labels.items())))
        return after[key] - before.get(key, 0)

    assert grew("zorvik_store_operations_total", kind="write", outcome="ok") == 1
    assert grew("zorvik_store_operations_total", kind="write", outcome="not_found") == 1
    assert grew("zorvik_store_operation_duration_seconds_count", kind="write") == 2
    assert grew("zorvik_platform_calls_total", operation="list", outcome="answered") == 1
    assert grew("zorvik_platform_calls_total", operation="list", outcome="status") == 1
    assert grew("zorvik_platform_call_duration_seconds_count", operation="list") == 2
    assert grew("zorvik_platform_calls_total", operation="join", outcome="answered") == 0
    for gauge in ("zorvik_requests_waiting", "zorvik_workers_busy", "zorvik_cooldown_active"):
        assert after[(gauge, ())] == 0
    # The server's own metrics are served beside ours, and no label names a
    # platform, a user or a secret.
    assert any(name.startswith("http_request_duration_seconds") for name, _ in after)
    values = {value for _, labels in after for _, value in labels}
    assert not [v for v in values if "127.0.0.1" in v or "user" in v or SECRET in v]

    from corvanix.zorvik import _metrics

    def counted():
        _metrics.platform_call("list", "answered", 0.01)
        with _metrics.StoreOperation("read"):
            pass
    assert_no_leaks(counted, repeat=200)
