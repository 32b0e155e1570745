"""Steps of a user's road through the record list in the real program, shared by the record
tests and the list benchmark: first run, log-in, the list's rows and menus, the record form, the
GTK save dialog, the X clipboard, and an independent decryption of stored records."""
import json
import os
import sqlite3
import subprocess

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from harness import wait_until
from test_first_run import VISIBLE, page_script


STATE = """
    const switcher = document.querySelector('view-switcher');
    const state = switcher.stateManager;
    return {active: switcher.activeViewName, mode: state.getValue('mode', null),
            loaded: state.exists('records'), passwordHash: state.getValue('passwordHash', null)};
"""

ROW_NAMES = """
    const list = document.querySelector('application-view [name=record_list]');
    return list.getAllLineItems().map((row) => row.label.textContent);
"""

ROW_MENU_OPEN = """
    const row = document.querySelector('application-view [name=record_list]').getAllLineItems()
        .find((candidate) => candidate.name === arguments[0]);
    return row.hasMenu && row.menu.isOpen;
"""

NOTIFICATIONS = """
    return [...document.querySelectorAll('.sn-notify-' + arguments[0] + ' .sn-notify-text')]
        .map((text) => text.textContent);
"""

# Every text of the page: text nodes, attribute values and field values, through every open
# shadow root.
PAGE_TEXT = """
    const parts = [];
    const walk = (node) => {
        for (const child of node.childNodes) {
            if (child.nodeType === Node.TEXT_NODE) parts.push(child.textContent);
            if (child.attributes) for (const attribute of child.attributes) parts.push(attribute.value);
            if (typeof child.value === 'string') parts.push(child.value);
            if (child.shadowRoot) walk(child.shadowRoot);
            walk(child);
        }
    };
    walk(document.documentElement);
    return parts.join('\\n');
"""

PASSWORD_FIELD = "log-in-view input[name=sessionPassword]"


def visible(session, selector):
    return page_script(session, VISIBLE, selector)


def wait_visible(session, selector, what=None):
    wait_until(lambda: visible(session, selector), what=what or selector)


def first_run(session):
    """The welcome step's button, then the main page with its log-in view."""
    wait_visible(session, ".initialize-app-button", "the welcome step")
    session.script("document.querySelector('.initialize-app-button').click()")
    wait_until(lambda: page_script(session, "return location.pathname") == "/application.html",
               what="the main page")
    wait_visible(session, PASSWORD_FIELD, "the log-in view")


def state(session):
    return session.script(STATE)


def log_in(session, password):
    """Types the session password, accepts the terms when asked, waits for the loaded list."""
    wait_visible(session, PASSWORD_FIELD, "the log-in view")

    def typed():
        # The field can be shown a moment before it takes keys.
        try:
            field = session.driver.find_element("css selector", PASSWORD_FIELD)
            field.clear()
            field.send_keys(password)
            session.driver.find_element("css selector", "#submit_password_button").click()
            return True
        except Exception:
            return False
    wait_until(typed, what="the password to be typed")

    def through():
        current = state(session)
        if current["active"] == "application" and current["loaded"]:
            return current
        if visible(session, "log-in-view .terms-of-service-modal .modal-card"):
            box = session.driver.find_element("css selector", "log-in-view .terms-of-service-modal input[name=termsAccepted]")
            accept = session.driver.find_element("css selector", "log-in-view .terms-of-service-modal .submit-button")
            try:
                if not box.is_selected():
                    box.click()
                accept.click()
            except Exception:
                pass  # the dialog was still opening or already closing: look again
        return None
    return wait_until(through, what="the record list after log-in")


CREATE_THROUGH_RECORD_ACCESS = """
    const done = arguments[arguments.length - 1];
    const records = arguments[0];
    import('/js/record_api.js').then(async ({RecordAPI}) => {
        const state = document.querySelector('view-switcher').stateManager;
        const api = new RecordAPI({mode: state.getValue('mode'), passwordHash: state.getValue('passwordHash')});
        for (const record of records) await api.create(record);
        done(true);
    }, (error) => done(String(error)));
"""


def create_records(session, records):
    """Creates the records one after another through the page's own record access, in the
    page's mode; answers True, or the failure's text."""
    return session.driver.execute_async_script(CREATE_THROUGH_RECORD_ACCESS, records)


def row_names(session):
    return session.script(ROW_NAMES)


def wait_rows(session, names, what="the rows"):
    wait_until(lambda: row_names(session) == names, what="%s %r (have %r)" % (what, names, row_names(session)))


def shadow_element(session, source, *args):
    """A WebElement found by a script (inside shadow roots), for real clicks and typing."""
    return session.script(source, *args)


def click(session, element):
    """A real click; where a toast in the top right corner lies over the element, the click
    goes to the element itself."""
    try:
        element.click()
    except Exception:
        session.script("arguments[0].click()", element)


def row_menu_item(session, name, label):
    return shadow_element(session, """
        const row = document.querySelector('application-view [name=record_list]').getAllLineItems()
            .find((candidate) => candidate.name === arguments[0]);
        return row.menu.querySelector(`dropdown-menu-item[label="${arguments[1]}"]`);
    """, name, label)


def open_row_menu(session, name):
    # A list reload can replace the row between finding it and clicking it: find it again.
    wait_until(lambda: _click_row_menu_button(session, name), what="the menu button of %r" % name)


def _click_row_menu_button(session, name):
    try:
        _click_found_row_menu_button(session, name)
        return True
    except Exception:
        return False


def _click_found_row_menu_button(session, name):
    # Only the rows in and near the view are in the page: the row is scrolled to first, as a
    # user scrolls to it.
    click(session, shadow_element(session, """
        const list = document.querySelector('application-view [name=record_list]');
        const row = list.getAllLineItems().find((candidate) => candidate.name === arguments[0]);
        list.revealLineItem?.(row);
        return row.hasMenu ? row.menu.shadowRoot.querySelector('.menu-trigger')
                           : row.querySelector('.menu-placeholder');
    """, name))


def choose_row_item(session, name, label):
    open_row_menu(session, name)
    click(session, row_menu_item(session, name, label))


MAIN_MENU_OPEN = "return document.querySelector('application-view').shadowRoot.querySelector('.app-dropdown-menu').isOpen"


def main_menu_item(session, label):
    click(session, shadow_element(session, """
        return document.querySelector('application-view').shadowRoot
            .querySelector('.app-dropdown-menu').shadowRoot.querySelector('.menu-trigger');
    """))
    item = shadow_element(session, """
        return document.querySelector('application-view').shadowRoot
            .querySelector(`.app-dropdown-menu dropdown-menu-item[label="${arguments[0]}"]`);
    """, label)
    click(session, item)
    # A toast of the step before (top right, over the menu's box) can take the real click without
    # the driver noticing: the menu is then still open, and the item is chosen as a script would.
    try:
        wait_until(lambda: not session.script(MAIN_MENU_OPEN), timeout=3, what="the main menu to close")
    except AssertionError:
        session.script("arguments[0].click()", item)


def header_control(session, element_id):
    return shadow_element(session, "return document.querySelector('application-view').shadowRoot"
                                   ".getElementById(arguments[0])", element_id)


def fill_form(session, field, text):
    session.script("""
        const input = document.querySelector(`record-form [slot=form] [name="${arguments[0]}"]`);
        input.value = arguments[1];
        input.dispatchEvent(new Event('input', {bubbles: true}));
    """, field, text)


def value(session, selector):
    return session.script("return document.querySelector(arguments[0]).value", selector)


def x_clipboard():
    out = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, timeout=20)
    return out.stdout.decode("utf-8") if out.returncode == 0 else None


def wait_clipboard(text):
    wait_until(lambda: x_clipboard() == text, what="the clipboard to hold the copied text")


def program_pid(session):
    return session.program_pid()


def _file_dialog(session, title, clear_keys, path):
    """Waits for the program's GTK file dialog of that title, focuses it and types the path
    into its entry (after `clear_keys`) with Return; answers the window and a finder for it."""
    pid = str(program_pid(session))

    def dialog():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", pid, "--name", "^%s$" % title],
                               capture_output=True, text=True).stdout.split()
        return found[0] if found else None

    window = wait_until(dialog, what="the %s dialog" % title)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=20)
    subprocess.run(["xdotool", "key", "--clearmodifiers", clear_keys], check=True, timeout=20)
    subprocess.run(["xdotool", "type", "--delay", "5", path], check=True, timeout=60)
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=20)
    return window, dialog


def answer_save_dialog(session, path):
    """Waits for the program's GTK save dialog and types the file's path into it."""
    window, dialog = _file_dialog(session, "Save File", "ctrl+a", path)

    # The location entry may take the first Return for its completion: press it again while
    # the dialog is still up and nothing has been written.
    def gone():
        if os.path.exists(path):
            return True
        if dialog() == window:
            subprocess.run(["xdotool", "windowfocus", "--sync", window], timeout=20)
            subprocess.run(["xdotool", "key", "Return"], timeout=20)
            return False
        return True
    wait_until(gone, interval=0.5, what="the save dialog's answer")


def answer_open_dialog(session, path, answered):
    """Waits for the program's GTK open dialog and types the file's path into its location
    entry; `answered()` tells when the page has the path."""
    window, dialog = _file_dialog(session, "Open File", "ctrl+l", path)

    # As with the save dialog, the first Return may only complete the entry: until the page has
    # the path, press it again, to the dialog itself, while it is still up.
    def done():
        if answered():
            return True
        if dialog() == window:
            subprocess.run(["xdotool", "key", "--window", window, "Return"], timeout=20)
        return False
    wait_until(done, interval=0.5, what="the open dialog's answer")


def pick_in_dialog(session, dialog, path):
    """Opens the page's open or save dialog on `path` and takes it with Return, as the user's
    choice; answers what the page got."""
    session.script("window.__picked = undefined; window.platform.dialog.%s(%s)"
                   ".then((p) => { window.__picked = p; }, (e) => { window.__picked = String(e); });"
                   % (dialog, json.dumps({"defaultPath": path})))
    pid = str(session.program_pid())

    def shown():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", pid, "--name",
                                "^(Open File|Save File)$"], capture_output=True, text=True).stdout.split()
        return found[0] if found else None

    window = wait_until(shown, what="the file dialog")
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=20)
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=20)

    # The location entry may take the first Return for its completion: again, to the dialog
    # itself, while it is still up.
    def answered():
        if session.script("return window.__picked !== undefined"):
            return True
        if shown() == window:
            subprocess.run(["xdotool", "key", "--window", window, "Return"], timeout=20)
        return False
    wait_until(answered, interval=0.5, what="the dialog's answer")
    return session.script("return window.__picked")


def setting(store_path, key):
    with sqlite3.connect(store_path) as connection:
        return connection.execute("select value from settings where key = ?", (key,)).fetchone()[0]


RECORD_FORM_MARK = "v2:"


def decrypt(key_text, nonce_text, stored_text):
    """The stored record text opened in the test itself, AES-256-GCM: "v2:" and hex of nonce,
    ciphertext and tag; or, in the older form, hex of ciphertext and tag under the installation
    nonce."""
    if stored_text.startswith(RECORD_FORM_MARK):
        sealed = bytes.fromhex(stored_text[len(RECORD_FORM_MARK):])
        nonce, sealed = sealed[:12], sealed[12:]
    else:
        nonce, sealed = bytes.fromhex(nonce_text), bytes.fromhex(stored_text)
    plain = AESGCM(bytes.fromhex(key_text)).decrypt(nonce, sealed, None)
    return json.loads(plain.decode("utf-8"))


def opened_rows(key_text, nonce_text, rows):
    """(id, record) of each (id, stored text) row that the key opens; the others are left out,
    as the program leaves out rows of other passwords and decoys."""
    opened = []
    for row_id, data in rows:
        try:
            opened.append((row_id, decrypt(key_text, nonce_text, data)))
        except Exception:
            continue
    return opened


def encrypt(key_text, record):
    """A stored record text of the current form, under a nonce of its own."""
    text = json.dumps(record, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    nonce = os.urandom(12)
    return RECORD_FORM_MARK + (nonce + AESGCM(bytes.fromhex(key_text)).encrypt(nonce, text, None)).hex()
