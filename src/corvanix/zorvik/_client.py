"""A small client of a remote Zorvik platform, used when ZORVIK_URL is set.

It speaks JSON over HTTP to two endpoints under the configured URL:

    GET {ZORVIK_URL}/api/workspaces
        200 with [{"id": <int>, "name": <str>, "current": <bool>}, ...]
    PUT {ZORVIK_URL}/api/workspaces/current   body {"workspace_id": <int or null>}
        any 2xx on success

A failing platform answers with a status of 400 or more and, ideally, a body
{"error": "<message>"}. User information in ZORVIK_URL
(http://user:password@host/) is sent as HTTP basic authentication.

Every failure is raised as a `requests` exception with a text of our own:
the library's texts carry the URL, and with it any credentials.
"""
import http.client
import json
from typing import Any, List, Optional, Tuple
from urllib.parse import unquote, urlsplit

import requests

from corvanix.zorvik import _errors
from corvanix.zorvik.schemas import WorkspaceInfo

# (connect, read) seconds. The handler calls us inside the server's request,
# so a stalled platform must not hold it for long.
TIMEOUT = (3.05, 10)

WORKSPACES_PATH = "/api/workspaces"
CURRENT_PATH = "/api/workspaces/current"

INVALID_URL = "ZORVIK_URL is not a valid http(s) URL."
TIMED_OUT = "The Zorvik platform did not answer in time."
REQUEST_FAILED = "The request to the Zorvik platform failed."
BAD_ANSWER = "The Zorvik platform sent an answer that is not a workspace list."
MESSAGE_LIMIT = 300


def get_joined_workspaces(base_url: str) -> List[WorkspaceInfo]:
    response = _request(base_url, "GET", WORKSPACES_PATH)
    items = _json(response)
    if not isinstance(items, list) or not all(_is_workspace(item) for item in items):
        raise _errors.bad_request(502, BAD_ANSWER)
    return [WorkspaceInfo(item["id"], item["name"], item.get("current") is True) for item in items]


def set_joined_workspace(base_url: str, workspace_id: Optional[int]) -> None:
    _request(base_url, "PUT", CURRENT_PATH, {"workspace_id": workspace_id})


def _request(base_url: str, method: str, path: str, body: Any = None) -> requests.Response:
    # The failure is raised outside the handlers so that it carries no
    # context: the library's exception (and its URL) stays behind.
    failure: Optional[Exception] = None
    try:
        response = requests.request(
            method, base_url.rstrip("/") + path,
            json=body if method != "GET" else None,
            headers={"Accept": "application/json"},
            timeout=TIMEOUT,
            # A redirect could carry the credentials to another place.
            allow_redirects=False)
    except requests.exceptions.ConnectionError:
        failure = _errors.unreachable()
    except requests.exceptions.Timeout:
        failure = _errors.bad_request(504, TIMED_OUT)
    except (requests.exceptions.MissingSchema, requests.exceptions.InvalidSchema,
            requests.exceptions.InvalidURL, requests.exceptions.URLRequired, ValueError):
        failure = _errors.bad_request(502, INVALID_URL)
    except requests.exceptions.RequestException:
        failure = _errors.bad_request(502, REQUEST_FAILED)
    if failure is not None:
        raise failure
    if not 200 <= response.status_code < 300:
        status, message = _failure_of(response, _secrets_of(base_url))
        raise _errors.platform_error(status, message)
    return response


def _failure_of(response: requests.Response, secrets: Tuple[str, ...]) -> Tuple[int, str]:
    status = response.status_code
    if not 400 <= status < 600:
        return 502, f"The Zorvik platform answered with the unexpected status {status}."
    try:
        message = json.loads(response.text).get("error")
    except (ValueError, AttributeError):
        message = None
    if (not isinstance(message, str) or not message.strip() or len(message) > MESSAGE_LIMIT
            or any(secret in message for secret in secrets)):
        phrase = http.client.responses.get(status, "Error")
        message = f"The Zorvik platform answered {status} {phrase}."
    return status, message


def _secrets_of(base_url: str) -> Tuple[str, ...]:
    """What a platform message must not repeat back to our client."""
    try:
        password = urlsplit(base_url).password
    except ValueError:
        password = None
    found = [base_url]
    if password:
        found += [password, unquote(password)]
    return tuple(found)


def _json(response: requests.Response) -> Any:
    try:
        return json.loads(response.text)
    except ValueError:
        raise _errors.bad_request(502, BAD_ANSWER) from None


def _is_workspace(item: Any) -> bool:
    return (isinstance(item, dict) and type(item.get("id")) is int
            and isinstance(item.get("name"), str))
