"""The Jupyter server extension that serves the Zorvik workspace handler.

Enabled on install by etc/jupyter/jupyter_server_config.d/corvanix.json; the
handler answers on {base_url}api/zorvik/workspaces, and the page for people
in a browser is {base_url}zorvik/workspaces. Its options
(`--ZorvikWorkspacesApp.<option>=...` or the same in jupyter_server_config.py
or .json) are handed to the Zorvik functions when the server loads it.
"""
from typing import Any, Dict, List

from jupyter_server.extension.application import ExtensionApp, ExtensionAppJinjaMixin
from jupyter_server.utils import url_path_join
from traitlets import Float, Int, Unicode, default

from corvanix.server.page import handler as page
from corvanix.zorvik import _settings

ROUTE = "api/zorvik/workspaces"


class ZorvikWorkspacesApp(ExtensionAppJinjaMixin, ExtensionApp):
    """The server's side of the Zorvik workspaces: their API route, their page
    and their options."""

    name = "corvanix"
    description = "The Zorvik workspaces a notebook server's user has joined."
    # Loaded by a running server, never started as a command of its own.
    load_other_extensions = True

    url = Unicode(None, allow_none=True, help="""
        URL of the Zorvik platform (http or https, no query or fragment); user
        information in it (http://user:password@host/, reserved characters
        percent-encoded) is sent as basic authentication. Unset: the environment
        variable ZORVIK_URL, read at each call; empty there too: the embedded store.
        """).tag(config=True)
    deadline = Float(_settings.DEFAULT_DEADLINE, min=0.001, help="""
        Seconds within which a call to the platform ends, connect, send and every
        read together, however the platform behaves; past it the request answers 504.
        """).tag(config=True)
    cooldown = Float(_settings.DEFAULT_COOLDOWN, min=0.0, help="""
        Seconds during which requests fail at once after a platform call timed out
        or could not connect; then one call tries again. 0: every request tries.
        """).tag(config=True)
    max_answer_bytes = Int(_settings.DEFAULT_MAX_ANSWER_BYTES, min=1, help="""
        Largest platform answer, in bytes after decompression; a larger one
        answers 502.
        """).tag(config=True)
    store_path = Unicode(None, allow_none=True, help="""
        File of the embedded workspace store, used without a platform URL. Unset:
        corvanix/zorvik-workspaces.json in the Jupyter data directory.
        """).tag(config=True)

    def initialize_handlers(self) -> None:
        # Imported here so that listing extensions does not load the native module.
        from corvanix.server.handlers.zorvik.workspace_handler import ZRVZorvikWorkspaceHandler

        # The server puts its base URL in front of every pattern.
        self.handlers.append((ROUTE, ZRVZorvikWorkspaceHandler))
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
        import corvanix.zorvik as zorvik
        from corvanix.zorvik import _store, _url

        zorvik.configure(url=self.url, deadline=self.deadline, cooldown=self.cooldown,
                         max_answer_bytes=self.max_answer_bytes, store_path=self.store_path,
                         log=self.log)
        route = url_path_join(self.serverapp.base_url, ROUTE)
        url = zorvik.platform_url()
        if url is None:
            self.log.info("Zorvik workspaces on %s, from the embedded store %s",
                          route, _store.store_path())
            return
        source = "ZorvikWorkspacesApp.url" if self.url is not None else "ZORVIK_URL"
        try:
            platform = _url.parse(url)
        except _url.RefusedURL as e:
            # The problem only: no part of the URL may reach the log.
            self.log.error("The Zorvik platform URL (%s) is refused: %s; requests on %s "
                           "answer 502 until it is corrected.", source, e, route)
            return
        self.log.info("Zorvik workspaces on %s, from the Zorvik platform at %s (deadline %g s, "
                      "cool-down %g s, answers up to %d bytes)", route, platform.base,
                      self.deadline, self.cooldown, self.max_answer_bytes)


def _jupyter_server_extension_points() -> List[Dict[str, Any]]:
    return [{"module": __name__, "app": ZorvikWorkspacesApp}]
