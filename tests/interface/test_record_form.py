"""The record form in the real program, reached as a user reaches it: log-in, the list's create
button and a row's Edit entry. A password drawn by the real generator command, tags from the tag
selector, the record stored through the real backend and read back decrypted; the time-out leaves
nothing of the record in the form."""
import json
import unittest

from harness import Session, wait_until
from test_first_run import page_script, wait_main_page, wait_sections

SESSION_PASSWORD = "correct horse battery"

VISIBLE = """
    const element = document.querySelector(arguments[0]);
    if (!element) return false;
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(element).visibility !== 'hidden';
"""

ACTIVE_VIEW = "return document.querySelector('view-switcher').activeViewName"

ROW_NAMES = "return [...document.querySelectorAll('record-list-item')].map((row) => row.dataset.name)"

TAG_LABELS = "return [...document.querySelectorAll('#tag_selector_list .tag-label')].map((l) => l.textContent)"

# Every value and text the form's markup holds, dialogs included.
FORM_CONTENT = """
    const form = document.querySelector('record-form');
    const values = [...form.querySelectorAll('input, textarea, select')].map((field) => field.value);
    return values.filter((value) => value !== '' && !value.startsWith('alphanumeric')).concat([form.innerText]);
"""

SYMBOLS = set("!@#$%^&*()_+-=[]{}|;:,.<>?")
MIXED_AND_SYMBOLS = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") | SYMBOLS


class RecordForm(unittest.TestCase):
    def click(self, s, selector):
        s.driver.find_element("css selector", selector).click()

    def value(self, s, selector):
        return s.script("return document.querySelector(arguments[0]).value", selector)

    def screenshot(self, s, label):
        # The window's picture can lag a view switch by a frame or two.
        s.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));
        """)
        s.screenshot(label)

    def fill(self, s, name, text):
        s.script("""
            const input = document.querySelector(`record-form [slot=form] [name="${arguments[0]}"]`);
            input.value = arguments[1];
            input.dispatchEvent(new Event('input', {bubbles: true}));
        """, name, text)

    def wait_view(self, s, name):
        wait_until(lambda: page_script(s, ACTIVE_VIEW) == name, what="the %s view" % name)

    def log_in(self, s):
        wait_sections(s, ["2"], "the welcome step")
        self.click(s, ".initialize-app-button")
        wait_main_page(s)
        key = s.invoke("hash_password", {"password": SESSION_PASSWORD})
        self.assertTrue(key["ok"], key)
        mail = {"name": "Mail", "userName": "jane", "password": "pw", "url": "", "tags": ["Work", "Email"], "notes": ""}
        stored = s.invoke("store_record", {"passwordHashHex": key["value"], "record": json.dumps(mail)})
        self.assertTrue(stored["ok"], stored)

        wait_until(lambda: s.script(VISIBLE, "log-in-view input[name=sessionPassword]"), what="the log-in view")
        s.driver.find_element("css selector", "log-in-view input[name=sessionPassword]").send_keys(SESSION_PASSWORD)
        self.click(s, "#submit_password_button")
        wait_until(lambda: s.script(VISIBLE, "log-in-view .terms-of-service-modal .modal-card"), what="the terms")
        self.click(s, "log-in-view .terms-of-service-modal input[name=termsAccepted]")
        self.click(s, "log-in-view .terms-of-service-modal .submit-button")
        self.wait_view(s, "application")
        wait_until(lambda: s.script(ROW_NAMES) == ["Mail"], what="the listed record")
        return key["value"]

    def listed(self, s, key):
        answer = s.invoke("get_local_records_for_password", {"passwordHash": key})
        self.assertTrue(answer["ok"], answer)
        return {entry["name"]: entry for entry in json.loads(answer["value"])["records"]}

    def decrypted(self, s, key, entry):
        answer = s.invoke("decrypt_record", {"passwordHash": key, "record": entry["data"]})
        self.assertTrue(answer["ok"], answer)
        return json.loads(answer["value"])

    def generate(self, s, length):
        self.click(s, "record-form .open-password-generator")
        wait_until(lambda: s.script(VISIBLE, "#password_generator_modal .modal-card"), what="the generator")
        s.script("""
            const length = document.querySelector('#password_generator_modal [name=passwordLength]');
            length.value = arguments[0];
            length.dispatchEvent(new Event('input'));
        """, str(length))
        wait_until(lambda: len(self.value(s, "#password_generator_modal [name=generatedPassword]")) == length,
                   what="a password of %d characters" % length)
        return self.value(s, "#password_generator_modal [name=generatedPassword]")

    def test_create_with_a_generated_password_and_tags_then_edit_then_time_out(self):
        with Session("record-form") as s:
            key = self.log_in(s)
            self.click(s, "application-view .new-record-button")
            self.wait_view(s, "record_form")
            wait_until(lambda: s.script(VISIBLE, "record-form .create-title"), what="the form in create mode")

            # The generator opens on the stored defaults: 12 characters, mixed case.
            self.click(s, "record-form .open-password-generator")
            wait_until(lambda: len(self.value(s, "#password_generator_modal [name=generatedPassword]")) == 12,
                       what="a password of the default length")
            self.assertEqual(self.value(s, "#password_generator_modal [name=characterSet]"), "alphanumeric_mixed")
            self.click(s, "#password_generator_modal .modal-card-foot .cancel-modal")

            generated = self.generate(s, 24)
            s.script("""
                const set = document.querySelector('#password_generator_modal [name=characterSet]');
                set.value = 'alphanumeric_mixed_symbols';
                set.dispatchEvent(new Event('change'));
            """)
            wait_until(lambda: self.value(s, "#password_generator_modal [name=generatedPassword]") != generated,
                       what="a password from the new set")
            generated = self.value(s, "#password_generator_modal [name=generatedPassword]")
            self.assertEqual(len(generated), 24)
            self.assertTrue(set(generated) <= MIXED_AND_SYMBOLS, generated)
            self.screenshot(s, "generator")
            self.click(s, "#password_generator_modal .submit-button")
            self.assertEqual(self.value(s, "record-form [name=password]"), generated)
            self.assertFalse(s.script(VISIBLE, "#password_generator_modal .modal-card"))

            name_error = "record-form .field-container:has([name=name]) .help"
            self.fill(s, "name", " Mail ")
            self.assertTrue(s.script(VISIBLE, name_error), "a listed name is refused as it is typed")
            self.fill(s, "name", "Example Bank")
            self.assertFalse(s.script(VISIBLE, name_error))
            self.fill(s, "userName", "jane.doe@example.com")
            self.fill(s, "url", "https://bank.example.com/login")
            s.script("document.querySelector('record-form [name=notes]').value = arguments[0]",
                     "Security question: first pet\nAnswer: Rex")

            self.click(s, "record-form [name=tags]")
            wait_until(lambda: s.script(VISIBLE, "#tag_selector_modal .modal-card"), what="the tag selector")
            self.assertEqual(s.script(TAG_LABELS), ["Email", "Work"])
            s.script("document.querySelector('#tag_selector_modal [name=newTag]').value = 'Finance'")
            self.click(s, "#tag_selector_modal .add-tag")
            wait_until(lambda: s.script(TAG_LABELS) == ["Finance", "Email", "Work"], what="the new tag on top")
            self.click(s, "#tag_selector_list .tag-filter-list-entry:last-child .tag-label")
            self.screenshot(s, "tag-selector")
            self.click(s, "#tag_selector_modal .submit-button")
            self.assertEqual(self.value(s, "record-form [name=tags]"), "Finance, Work")
            s.script("document.activeElement.blur()")
            self.screenshot(s, "form")

            self.click(s, "record-form .submit-record-create")
            self.wait_view(s, "application")
            wait_until(lambda: s.script(ROW_NAMES) == ["Example Bank", "Mail"], what="the new row")
            self.assertEqual(self.value(s, "record-form [name=password]"), "", "the closed form keeps nothing")
            entry = self.listed(s, key)["Example Bank"]
            self.assertEqual((entry["tags"], entry["hasURL"]), (["Finance", "Work"], True))
            record = self.decrypted(s, key, entry)
            self.assertEqual(list(record), ["name", "userName", "password", "url", "tags", "notes", "vantorell"])
            self.assertEqual((record["password"], record["notes"]),
                             (generated, "Security question: first pet\nAnswer: Rex"))

            # Edit through the row's menu: the form opens filled, in update mode.
            s.script("""
                const row = [...document.querySelectorAll('record-list-item')]
                    .find((candidate) => candidate.dataset.name === 'Example Bank');
                row.menu.querySelector('dropdown-menu-item[event="record.edit"]').click();
            """)
            self.wait_view(s, "record_form")
            wait_until(lambda: self.value(s, "record-form [name=password]") == generated, what="the filled form")
            self.assertTrue(s.script(VISIBLE, "record-form .update-title"))
            self.assertEqual((self.value(s, "record-form [name=tags]"), self.value(s, "record-form [name=url]")),
                             ("Finance, Work", "https://bank.example.com/login"))
            self.screenshot(s, "form-update")
            self.fill(s, "userName", "jane@bank.example.com")
            self.click(s, "record-form .submit-record-update")
            self.wait_view(s, "application")
            updated = self.decrypted(s, key, self.listed(s, key)["Example Bank"])
            self.assertEqual((updated["userName"], updated["password"], updated["vantorell"]),
                             ("jane@bank.example.com", generated, record["vantorell"]))
            self.assertNotIn("passwordHistory", updated, "the password did not change")

            # The time-out while the form is open with a decrypted record and a fresh password.
            s.script("document.querySelector('view-switcher').stateManager.setValue('applicationTimeout', 3000)")
            s.script("""
                const row = [...document.querySelectorAll('record-list-item')]
                    .find((candidate) => candidate.dataset.name === 'Example Bank');
                row.menu.querySelector('dropdown-menu-item[event="record.edit"]').click();
            """)
            wait_until(lambda: self.value(s, "record-form [name=password]") == generated, what="the filled form")
            fresh = self.generate(s, 20)
            self.wait_view(s, "log-in")
            leftovers = [text for text in s.script(FORM_CONTENT)
                         if any(secret in text for secret in (generated, fresh, "Example Bank", "jane", "Rex", "Finance"))]
            self.assertEqual(leftovers, [])
            self.assertFalse(s.script(VISIBLE, "#password_generator_modal .modal-card"))


if __name__ == "__main__":
    unittest.main()
