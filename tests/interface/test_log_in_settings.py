"""The log-in view with its terms dialog and the settings view, in the real program through
WebDriver: a store made by the first-run page, the real backend, a loopback stand-in for the
remote record service."""
import http.server
import json
import sqlite3
import time
import unittest

from selenium.webdriver.common.keys import Keys

from harness import Session, serve_loopback, wait_until
from test_first_run import VISIBLE, page_script, wait_main_page, wait_sections

STATE = """
    const switcher = document.querySelector('view-switcher');
    return {active: switcher.activeViewName,
            passwordHash: switcher.stateManager.getValue('passwordHash', null)};
"""

NOTIFICATIONS = """
    return [...document.querySelectorAll(arguments[0] + ' .sn-notify-text')].map((text) => text.textContent);
"""

PASSWORD_FIELD = "log-in-view input[name=sessionPassword]"
TERMS_DIALOG = "log-in-view .terms-of-service-modal .modal-card"


class TermsService(http.server.BaseHTTPRequestHandler):
    """Answers the terms report as a service that confirms it; records what it was sent."""
    received = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        TermsService.received.append((self.path, self.headers.get("Vantorell-API-Key"), body))
        answer = b"{}"
        self.send_response(200 if self.path == "/api/terms/accept" else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


def settings_rows(path):
    with sqlite3.connect(path) as connection:
        return dict(connection.execute("select key, value from settings").fetchall())


class LogInAndSettings(unittest.TestCase):
    def first_run(self, s):
        wait_sections(s, ["2"], "the welcome step")
        s.driver.find_element("css selector", ".initialize-app-button").click()
        wait_main_page(s)
        self.wait_visible(s, PASSWORD_FIELD, "the password field")

    def wait_visible(self, s, selector, what):
        wait_until(lambda: page_script(s, VISIBLE, selector), what=what)

    def type_password(self, s, password):
        field = s.driver.find_element("css selector", PASSWORD_FIELD)
        field.clear()
        field.send_keys(password)

    def click(self, s, selector):
        s.driver.find_element("css selector", selector).click()

    def wait_session(self, s):
        return wait_until(lambda: (lambda state: state if state["active"] == "application" else None)(
            s.script(STATE)), what="the record list view to become active")

    def accept_terms(self, s):
        self.wait_visible(s, TERMS_DIALOG, "the terms dialog")
        accept = s.driver.find_element("css selector", "log-in-view .terms-of-service-modal .submit-button")
        self.assertFalse(accept.is_enabled())
        self.click(s, "log-in-view .terms-of-service-modal input[name=termsAccepted]")
        self.assertTrue(accept.is_enabled())
        accept.click()

    def dismiss_notifications(self, s):
        """Closes the toasts as a user would: they sit over the settings view's close icon."""
        for close in s.driver.find_elements("css selector", ".sn-notify-close"):
            close.click()
        # A boolean, not the element: a toast removed while the answer is made would be stale.
        wait_until(lambda: not s.script("return document.querySelector('.sn-notify') !== null"),
                   what="the notifications to close")

    def start_service(self):
        """The loopback stand-in for the remote service; answers its address."""
        return serve_loopback(self, TermsService)

    def update_service(self, s, key, url):
        s.driver.find_element("css selector", "settings-view input[name=serviceKey]").send_keys(key)
        url_field = s.driver.find_element("css selector", "settings-view input[name=serviceURL]")
        url_field.clear()
        url_field.send_keys(url)
        self.click(s, "settings-view .update-service-settings")
        return wait_until(lambda: s.script(NOTIFICATIONS, ".sn-notify-success"), what="the success notification")

    def close_settings(self, s):
        self.dismiss_notifications(s)
        self.click(s, "settings-view .close-view-button")
        wait_until(lambda: s.script(STATE)["active"] == "log-in", what="the log-in view")

    def open_settings(self, s):
        self.click(s, "log-in-view .settings-button")
        wait_until(lambda: s.script(STATE)["active"] == "settings", what="the settings view")
        self.wait_visible(s, "settings-view .settings-panel", "the settings panel")

    def check_loading_indicator(self, s):
        """What shows while the settings load, held on screen long enough to be looked at."""
        swap = """
            const view = document.querySelector('settings-view');
            view.querySelector('.loading-section').classList.toggle('is-hidden', !arguments[0]);
            view.querySelector('.settings-panel').classList.toggle('is-hidden', arguments[0]);
        """
        s.script(swap, True)
        styles = s.script("""
            const section = document.querySelector('settings-view .loading-section');
            const box = section.querySelector('svg').getBoundingClientRect();
            return {size: [box.width, box.height],
                    triangles: [...section.querySelectorAll('polygon')].map((triangle) => {
                        const style = getComputedStyle(triangle);
                        return [style.fill, style.animationName, style.animationDuration,
                                style.animationIterationCount, style.animationDelay];
                    })};
        """)
        self.assertEqual(styles["size"], [100, 100])
        self.assertEqual(styles["triangles"], [["rgb(182, 5, 36)", "loading-fade", "1s", "infinite", "%gs" % (i / 8)]
                                               for i in range(8)])
        time.sleep(0.5)
        s.screenshot("settings-loading")
        s.script(swap, False)

    def test_local_store_terms_session_settings_and_an_unreadable_salt(self):
        TermsService.received = []
        password = "  correct horse battery staple "
        with Session("log-in-settings") as s:
            self.first_run(s)
            store = s.profile.store_path
            self.assertNotIn("terms.accepted", settings_rows(store))
            s.screenshot("log-in-card")

            self.type_password(s, password)
            self.click(s, "#submit_password_button")
            self.accept_terms(s)
            state = self.wait_session(s)
            self.assertRegex(state["passwordHash"], r"^[0-9a-f]{64}$")
            self.assertEqual(s.invoke("hash_password", {"password": password.strip()}),
                             {"ok": True, "value": state["passwordHash"]})
            rows = settings_rows(store)
            self.assertRegex(rows["terms.accepted"], r"^[0-9]{10}$")
            self.assertEqual(rows["terms.remoted"], "false")

            # Recorded on the store: after a reload the log-in goes straight through.
            s.driver.refresh()
            wait_main_page(s)
            self.wait_visible(s, PASSWORD_FIELD, "the password field")
            wait_until(lambda: s.script(
                "return document.querySelector('view-switcher').stateManager.exists('termsAccepted')"),
                what="the terms state")
            self.type_password(s, password)
            s.driver.find_element("css selector", PASSWORD_FIELD).send_keys(Keys.RETURN)
            self.assertEqual(self.wait_session(s)["passwordHash"], state["passwordHash"])
            self.assertFalse(page_script(s, VISIBLE, TERMS_DIALOG))

            # Settings without a session, from the log-in view.
            s.driver.refresh()
            wait_main_page(s)
            self.wait_visible(s, PASSWORD_FIELD, "the password field")
            self.type_password(s, "half typed")
            self.open_settings(s)
            s.screenshot("settings-panel")
            self.check_loading_indicator(s)
            self.click(s, "settings-view .reveal-settings")
            self.wait_visible(s, "settings-view input[name=encryptionSettings]", "the encryption settings")
            revealed = s.script("return document.querySelector('settings-view input[name=encryptionSettings]').value")
            s.script("const panel = document.querySelector('settings-view .settings-panel');"
                     "panel.scrollTop = panel.scrollHeight;")
            rows = settings_rows(store)
            self.assertEqual(len(revealed), 69)
            self.assertEqual(revealed, rows["encryption.salt"] + ":" + rows["encryption.nonce"])
            time.sleep(1)  # a painted frame after the scroll
            s.screenshot("encryption-settings-revealed")

            service_url = self.start_service()
            self.assertEqual(json.loads(s.invoke("get_application_settings")["value"])["operationMode"], "local")
            self.assertEqual(self.update_service(s, "svc-key-1", service_url),
                             ["Remote service settings successfully updated."])
            settings = json.loads(s.invoke("get_application_settings")["value"])
            self.assertEqual((settings["operationMode"], settings["serviceURL"]), ("remote", service_url))
            self.assertTrue(page_script(s, VISIBLE, "settings-view .end-subscription"))
            self.assertFalse(page_script(s, VISIBLE, "settings-view .create-subscription"))

            self.close_settings(s)
            self.assertEqual(s.driver.find_element("css selector", PASSWORD_FIELD).get_attribute("value"), "")
            self.assertEqual(TermsService.received, [], "the settings update alone reports nothing")

            # A salt that is no hex text: the derivation is refused and its text shown.
            with sqlite3.connect(store) as connection:
                connection.execute("update settings set value = 'zz' where key = 'encryption.salt'")
            self.type_password(s, password)
            self.click(s, "#submit_password_button")
            errors = wait_until(lambda: s.script(NOTIFICATIONS, ".sn-notify-error"), what="the error notification")
            self.assertEqual(len(errors), 1)
            self.assertTrue(errors[0].startswith("Failed to start the session. Cause: Failed to decode salt hex value. Cause: "),
                            errors[0])
            self.assertEqual(s.script(STATE), {"active": "log-in", "passwordHash": None})
            self.assertEqual(s.driver.find_element("css selector", PASSWORD_FIELD).get_attribute("value"), password)
            time.sleep(0.7)  # the toast's fade-in, for a screenshot of it in full
            s.screenshot("log-in-refused")

    def test_terms_accepted_with_a_service_key_are_reported_to_the_service(self):
        TermsService.received = []
        service_url = self.start_service()
        with Session("log-in-remote") as s:
            self.first_run(s)
            self.open_settings(s)
            self.update_service(s, "svc-key-2", service_url)
            self.close_settings(s)

            self.type_password(s, "a remote session password")
            self.click(s, "#submit_password_button")
            self.wait_visible(s, TERMS_DIALOG, "the terms dialog")
            s.screenshot("terms-dialog")
            self.accept_terms(s)
            self.wait_session(s)
            self.assertEqual(len(TermsService.received), 1)
            path, key, body = TermsService.received[0]
            self.assertEqual((path, key), ("/api/terms/accept", "svc-key-2"))
            self.assertEqual(list(json.loads(body)), ["timestamp"])
            rows = settings_rows(s.profile.store_path)
            self.assertEqual(rows["terms.remoted"], "true")
            self.assertRegex(rows["terms.accepted"], r"^[0-9]{10}$")


if __name__ == "__main__":
    unittest.main()
