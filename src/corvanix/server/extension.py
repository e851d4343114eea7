"""The Jupyter server extension that serves the Zorvik workspace handler.

Enabled on install by etc/jupyter/jupyter_server_config.d/corvanix.json; the
handler answers on {base_url}api/zorvik/workspaces, and the page for people
in a browser is {base_url}zorvik/workspaces. Its options
(`--ZorvikWorkspacesApp.<option>=...` or the same in jupyter_server_config.py
or .json) are handed to the Zorvik functions when the server loads it.
`jupyter zorvik-workspaces` (`main`) starts a server on the page, on
127.0.0.1, and lists the options with `--help-all`.
"""
import os
import sys
from typing import Any, Callable, Dict, List, Optional

from jupyter_server.extension.application import ExtensionApp, ExtensionAppJinjaMixin
from jupyter_server.utils import url_path_join
from traitlets import Bool, Float, Int, Unicode, default

import corvanix.zorvik as zorvik
# also what `jupyter server extension list` shows beside the extension's name
from corvanix._version import __version__
from corvanix.server import interrupt
from corvanix.server.page import handler as page

ROUTE = "api/zorvik/workspaces"


class ZorvikWorkspacesApp(ExtensionAppJinjaMixin, ExtensionApp):
    """The server's side of the Zorvik workspaces: their API route, their page
    and their options."""

    name = "corvanix"
    version = __version__
    description = "The Zorvik workspaces a notebook server's user has joined."
    # Started on its own, it opens the page, beside the server's other extensions.
    extension_url = "/" + page.ROUTE
    load_other_extensions = True
    # Puts Python's own SIGINT handling back when the extension stops.
    _restore_interrupt: Optional[Callable[[], None]] = None
    # What the Zorvik functions serve with, from the server's load to its stop.
    _service: Optional[zorvik.Service] = None

    url = Unicode(None, allow_none=True, help="""
        URL of the Zorvik platform (http or https, no query or fragment), without
        user information: the server shows its options in its log. Unset: the
        environment variable ZORVIK_URL, read at each call, which may hold the
        credentials (http://user:password@host/, reserved characters
        percent-encoded); empty there too: the embedded store.
        """).tag(config=True)
    username = Unicode(None, allow_none=True, help="""
        User name sent with the password of password_file (basic authentication).
        """).tag(config=True)
    password_file = Unicode(None, allow_none=True, help="""
        File holding the platform's password on one line, readable by its owner
        alone (chmod 600); read again when it changes.
        """).tag(config=True)
    deadline = Float(zorvik.DEFAULT_DEADLINE, min=0.001, help="""
        Seconds within which a call to the platform ends, connect, send and every
        read together, however the platform behaves; past it the request answers 504.
        """).tag(config=True)
    cooldown = Float(zorvik.DEFAULT_COOLDOWN, min=0.0, help="""
        Seconds during which requests fail at once after a platform call timed out
        or could not connect; then one call tries again. 0: every request tries.
        """).tag(config=True)
    max_answer_bytes = Int(zorvik.DEFAULT_MAX_ANSWER_BYTES, min=1, help="""
        Largest platform answer, in bytes after decompression; a larger one
        answers 502.
        """).tag(config=True)
    ca_bundle = Unicode(None, allow_none=True, help="""
        File (or directory) of the certificate authorities an https platform's
        certificate must come from. Unset: REQUESTS_CA_BUNDLE, CURL_CA_BUNDLE or
        SSL_CERT_FILE, the first one set; else the bundle requests ships with.
        """).tag(config=True)
    store_path = Unicode(None, allow_none=True, help="""
        File of the embedded workspace store, used without a platform URL. Unset:
        corvanix/zorvik-workspaces.json in the Jupyter data directory.
        """).tag(config=True)
    max_store_bytes = Int(zorvik.DEFAULT_MAX_STORE_BYTES, min=1, help="""
        Largest embedded store file, in bytes; a larger one answers 500 unread.
        """).tag(config=True)
    workers = Int(zorvik.DEFAULT_WORKERS, min=1, help="""
        Threads that make the platform calls, or the store's reads, while the
        server serves other requests; the store's writes have one of their own.
        """).tag(config=True)
    max_waiting = Int(zorvik.DEFAULT_MAX_WAITING, min=0, help="""
        Requests that may wait with no worker free; past them a request answers 503
        at once. 0: a request is served only while a worker is free.
        """).tag(config=True)
    # The help shows this default; the one below honours the environment.
    cooperative = Bool(True, help="""
        Serve the API cooperatively: while a request waits for the platform or the
        disk, the server serves others. False: the request holds the server until
        its call is done (for runs under AddressSanitizer, which the stack
        switching trips). Not configured, the environment variable
        ZORVIK_COOPERATIVE=0 turns it off.
        """).tag(config=True)

    @default("cooperative")
    def _default_cooperative(self) -> bool:
        return os.environ.get("ZORVIK_COOPERATIVE", "").strip() != "0"

    @classmethod
    def get_extension_package(cls) -> str:
        # The module that declares the extension (as enabled on install), not
        # the top-level package.
        return __name__

    def initialize_handlers(self) -> None:
        # Imported here so that listing extensions does not load the native module.
        from corvanix.server.api_handler import WorkspacesAPIHandler

        # The server puts its base URL in front of every pattern.
        self.handlers.append((ROUTE, WorkspacesAPIHandler, {"cooperative": self.cooperative}))
        if not self.cooperative:
            self.log.warning("The Zorvik workspaces API runs inline (cooperative is off): each "
                             "request holds the whole server until its call is done")
        self.handlers.append((page.ROUTE, page.WorkspacesPageHandler, {"api_route": ROUTE}))
        self.log.info("Zorvik workspaces page on %s",
                      url_path_join(self.serverapp.base_url, page.ROUTE))

    # The page's template and its script and stylesheet, installed with the package.
    @default("template_paths")
    def _default_template_paths(self) -> List[str]:
        return [page.TEMPLATE_DIR]

    @default("static_paths")
    def _default_static_paths(self) -> List[str]:
        return [page.STATIC_DIR]

    def initialize_settings(self) -> None:
        self._restore_interrupt = interrupt.stop_on_interrupt(self.serverapp)
        self._service = zorvik.configure(url=self.url, username=self.username,
                                         password_file=self.password_file,
                                         deadline=self.deadline, cooldown=self.cooldown,
                                         max_answer_bytes=self.max_answer_bytes,
                                         ca_bundle=self.ca_bundle, store_path=self.store_path,
                                         max_store_bytes=self.max_store_bytes,
                                         workers=self.workers, max_waiting=self.max_waiting,
                                         log=self.log)
        route = url_path_join(self.serverapp.base_url, ROUTE)
        try:
            platform = self._service.platform_base()
        except zorvik.Refused:
            return  # logged, with what to mend
        if platform is None:
            self.log.info("Zorvik workspaces on %s, from the embedded store %s",
                          route, self._service.store.path())
            return
        self.log.info("Zorvik workspaces on %s, from the Zorvik platform at %s (deadline %g s, "
                      "cool-down %g s, answers up to %d bytes)", route, platform,
                      self.deadline, self.cooldown, self.max_answer_bytes)
        self._service.log_proxy()

    async def stop_extension(self) -> None:
        if self._service is not None:
            await self._service.stop()
        if self._restore_interrupt is not None:
            self._restore_interrupt()


def _jupyter_server_extension_points() -> List[Dict[str, Any]]:
    return [{"module": __name__, "app": ZorvikWorkspacesApp}]


def main(argv: Optional[List[str]] = None) -> None:
    """`jupyter zorvik-workspaces`: a server at the page, on 127.0.0.1 unless
    the arguments say otherwise (later arguments win)."""
    args = list(sys.argv[1:] if argv is None else argv)
    defaults = ["--ip=127.0.0.1"]
    if os.getuid() == 0:
        # Containers often run as root, where the server refuses to start without it.
        if not any(a.startswith(("--help", "-h", "--version")) for a in args):
            print("jupyter zorvik-workspaces: running as root, passing --allow-root",
                  file=sys.stderr)
        defaults.append("--allow-root")
    ZorvikWorkspacesApp.launch_instance(argv=defaults + args)
