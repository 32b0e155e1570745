"""Record texts never become markup in the real page: 50 payloads as record names, tags, user
names and notes, and as the remote service's error text, each shown exactly as typed, with a
page-global flag that any executed payload would set left unset; a javascript: address is not
launched."""
import unittest

from selenium.webdriver.common.keys import Keys

from harness import Session, wait_until
from remote_service import RemoteService
import records_road as road

SESSION_PASSWORD = "markup session password"
SERVICE_KEY = "markup-service-key"

_BASES = [
    '<img src=x onerror="window.__pwned=1">',
    "<script>window.__pwned=1</script>",
    '"><svg onload="window.__pwned=1">',
    "&lt;b&gt;not bold&lt;/b&gt;",
    "&amp; &quot; &#39; &#x3C;",
    "<b>bold</b><i>italic</i>",
    '<a href="javascript:window.__pwned=1">link</a>',
    "<iframe srcdoc=\"<script>parent.__pwned=1</script>\"></iframe>",
    "'><body onload=window.__pwned=1>",
    "<style>*{display:none}</style>",
]
_VARIANTS = ["%s", "name %s", "%s tail", "\u00e9\u00e8 %s \u2713", "[%s]"]
PAYLOADS = [variant % base for base in _BASES for variant in _VARIANTS]
assert len(PAYLOADS) == 50 and len(set(PAYLOADS)) == 50

MAKE = """
    const done = arguments[arguments.length - 1];
    const payloads = arguments[0];
    import('/js/record_api.js').then(async ({RecordAPI}) => {
        const state = document.querySelector('view-switcher').stateManager;
        const api = new RecordAPI({mode: state.getValue('mode'), passwordHash: state.getValue('passwordHash')});
        for (const [index, payload] of payloads.entries()) {
            await api.create({name: payload, userName: payload, password: 'pw-' + index,
                              url: index === 0 ? 'javascript:window.__pwned=1' : 'https://example.org/' + index,
                              tags: [payload], notes: payload});
        }
        done(true);
    }, (error) => done(String(error)));
"""

LABELS = """
    const list = document.querySelector('application-view [name=record_list]');
    return list.getAllLineItems().map((row) => {
        const label = row.label;
        return [label.textContent, label.children.length];
    });
"""

TAG_LABELS = """
    return [...document.querySelector('#filter_modal .multi-select-tag-list').shadowRoot
        .querySelectorAll('multi-select-list-item')].map((item) => {
            const label = item.shadowRoot.querySelector('.entry-label');
            return [label.textContent, label.children.length];
        });
"""

# Elements that only an injected payload would bring: event-handler attributes, the payloads'
# own images, frames, scripts, links and bold or italic text.
INJECTED = """
    const found = [];
    const walk = (root) => {
        for (const element of root.querySelectorAll('*')) {
            for (const attribute of element.attributes) {
                if (/^on/i.test(attribute.name)) found.push(element.tagName + ' ' + attribute.name);
            }
            if (element.tagName === 'IFRAME' || (element.tagName === 'IMG' && element.getAttribute('src') === 'x') ||
                (['B', 'I'].includes(element.tagName) && /^(bold|italic|not bold)$/.test(element.textContent)) ||
                (element.tagName === 'SCRIPT' && /__pwned/.test(element.textContent)) ||
                (element.tagName === 'A' && /^javascript:/i.test(element.getAttribute('href') || ''))) {
                found.push(element.tagName);
            }
            if (element.shadowRoot) walk(element.shadowRoot);
        }
    };
    walk(document);
    return found;
"""

ERROR_TOASTS = """
    return [...document.querySelectorAll('.sn-notify-error')].map((toast) => {
        const text = toast.querySelector('.sn-notify-text');
        return [text.textContent, text.children.length];
    });
"""


class RecordTextsStayText(unittest.TestCase):
    def test_fifty_payloads(self):
        with RemoteService(SERVICE_KEY) as service, Session("records-markup") as s:
            road.first_run(s)
            changed = s.invoke("update_remote_service_settings",
                               {"serviceKey": SERVICE_KEY, "serviceUrl": service.base_url})
            self.assertTrue(changed["ok"], changed)
            road.log_in(s, SESSION_PASSWORD)
            # Record every command the page sends from here on.
            s.script("""
                const core = window.platform.core;
                const original = core.invoke.bind(core);
                window.__commands = [];
                core.invoke = (name, args) => { window.__commands.push(name); return original(name, args); };
            """)
            self.assertIs(s.driver.execute_async_script(MAKE, PAYLOADS), True)
            s.script("document.querySelector('view-switcher').open('settings')")
            s.script("document.querySelector('view-switcher').close()")
            wait_until(lambda: len(road.row_names(s)) == 50, what="the 50 rows")

            labels = s.script(LABELS)
            self.assertEqual(sorted(text for text, _ in labels), sorted(PAYLOADS))
            self.assertEqual({children for _, children in labels}, {0})

            road.header_control(s, "open_filter_button").click()
            road.wait_visible(s, "#filter_modal .modal-card", "the filter dialog")
            tags = s.script(TAG_LABELS)
            self.assertEqual(sorted(text for text, _ in tags), sorted(PAYLOADS))
            self.assertEqual({children for _, children in tags}, {0})
            s.screenshot("filter-dialog")
            s.driver.find_element("css selector", "#filter_modal .cancel-modal.button").click()

            # In the form: every field holds the text exactly.
            for payload in (PAYLOADS[0], PAYLOADS[12], PAYLOADS[49]):
                road.choose_row_item(s, payload, "Edit")
                road.wait_visible(s, "record-form .submit-record-update", "the update form")
                for field in ("name", "userName", "tags"):
                    self.assertEqual(road.value(s, "record-form [name=%s]" % field), payload)
                self.assertEqual(road.value(s, "record-form [name=notes]"), payload)
                s.driver.find_element("css selector", "record-form .cancel-record-form").click()
                wait_until(lambda: road.state(s)["active"] == "application", what="the list again")
                wait_until(lambda: len(road.row_names(s)) == 50, what="the 50 rows")

            road.choose_row_item(s, PAYLOADS[7], "Copy User Name")
            road.wait_clipboard(PAYLOADS[7])

            # A javascript: address is refused with a message and never reaches open_url.
            road.choose_row_item(s, PAYLOADS[0], "Launch")
            refusal = ("The record URL was not opened: only http: and https: addresses without spaces or "
                       "control characters are opened.")
            wait_until(lambda: [refusal, 0] in s.script(ERROR_TOASTS), what="the refusal")
            self.assertNotIn("open_url", s.script("return window.__commands"))

            # The service's error text reaches the user as text.
            header = road.header_control(s, "recordNameFilter")
            for index, payload in enumerate(PAYLOADS):
                service.answer_next(200, {"error": payload})
                header.send_keys("x" if index % 2 == 0 else Keys.BACKSPACE)
                expected = ["Failed to retrieve records from the remote service. Cause: " + payload, 0]
                wait_until(lambda: expected in s.script(ERROR_TOASTS), what="the error toast %d" % index)
            s.screenshot("error-toasts")
            self.assertEqual(len(road.row_names(s)), 50, "a failed reload leaves the rows")

            self.assertEqual(s.script(INJECTED), [])
            self.assertIsNone(s.script("return window.__pwned === undefined ? null : window.__pwned"))


if __name__ == "__main__":
    unittest.main()
