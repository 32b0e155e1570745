"""Starts the program that scripts/check-package.sh installed in a fresh Debian root, under an X
server and WebKitWebDriver of this machine, waits until its first-run page answers, and has it
make a tray icon (the tray library it loads at run time).

    python3 tests/package/first_run_in_root.py <root folder>

The program runs inside the root (chroot) with its own home there; the driver reaches it over
127.0.0.1, which the root shares with this machine. Exits non-zero when the page does not answer.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "interface"))
import harness  # noqa: E402  (starts the X server of this run)

WELCOME = """
    const sections = [...document.querySelectorAll('.step-section, .error-section')]
        .filter((section) => getComputedStyle(section).display !== 'none')
        .map((section) => section.dataset.order || 'error');
    const heading = document.querySelector('[data-order="2"] h1');
    return {sections, heading: heading ? heading.textContent : null, title: document.title};
"""

TRAY = """async () => {
    const menu = await window.platform.menu.Menu.new({items: [{id: 'show', text: 'Open', action: () => {}}]});
    const icon = await window.platform.app.defaultWindowIcon();
    try {
        const tray = await window.platform.tray.TrayIcon.new({id: 'package-check', icon, menu});
        return {rid: tray.rid, id: tray.id};
    } catch (error) {
        return {error: String(error && error.message || error)};
    }
}"""


def main(root):
    program = os.path.join(root, "usr", "bin", "vantorell")
    if not os.path.isfile(program):
        sys.exit("no installed program at %s" % program)
    home = "/tmp/vantorell-first-run"
    host_home = root + home
    shutil.rmtree(host_home, ignore_errors=True)
    for folder in ("", "/config", "/data", "/cache", "/runtime"):
        os.makedirs(host_home + folder, mode=0o700)
    scratch = tempfile.mkdtemp(prefix="vantorell-package-")
    wrapper = os.path.join(scratch, "vantorell-in-root")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\nexec chroot "%s" /usr/bin/env HOME=%s XDG_CONFIG_HOME=%s/config XDG_DATA_HOME=%s/data '
                'XDG_CACHE_HOME=%s/cache XDG_RUNTIME_DIR=%s/runtime /usr/bin/vantorell "$@"\n'
                % (root, home, home, home, home, home))
    os.chmod(wrapper, 0o755)
    os.environ["VANTORELL_BINARY"] = wrapper
    try:
        with harness.Session("installed-package") as s:
            page = harness.wait_until(lambda: _welcome(s), timeout=60, what="the first-run page's welcome step")
            s.screenshot("first-run")
            path = s.invoke("get_database_path")
            print("page:", page)
            print("get_database_path:", path)
            if not path.get("ok"):
                sys.exit("the backend did not answer: %s" % path)
            # The tray library is opened at run time: the package's dependencies must have
            # brought it, or a window hidden on close could not come back.
            tray = s.evaluate(TRAY)
            print("tray:", tray)
            if not tray.get("ok") or tray["value"].get("error") or not tray["value"].get("rid"):
                sys.exit("the installed program made no tray icon: %s" % tray)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.rmtree(host_home, ignore_errors=True)
    print("the installed program's first-run page answered")


def _welcome(session):
    try:
        page = session.script(WELCOME)
    except Exception:
        return None
    return page if page["sections"] == ["2"] and page["heading"] == "Welcome To Vantorell!" else None


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(os.path.abspath(sys.argv[1]))
