"""The record form in the real program: a password drawn by the real generator command, tags from
the tag selector, the record stored through the real backend and read back decrypted."""
import json
import unittest

from harness import Session, wait_until

SESSION_PASSWORD = "correct horse battery"

VISIBLE = """
    const element = document.querySelector(arguments[0]);
    if (!element) return false;
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(element).display !== 'none';
"""


def page_script(session, source, *args):
    # While the first-run page hands over to the main page a script may find no document.
    try:
        return session.script(source, *args)
    except Exception:
        return None


def to_main_page(session):
    wait_until(lambda: page_script(session, VISIBLE, ".initialize-app-button"), what="the welcome step")
    session.script("document.querySelector('.initialize-app-button').click()")
    wait_until(lambda: page_script(session, "return location.pathname") == "/application.html",
               what="the main page")
    wait_until(lambda: page_script(session, VISIBLE, "log-in-view"), what="the log-in view")


def open_form(session, key):
    """The session as the log-in leaves it, then the list view's way into the form."""
    session.script("""
        const switcher = document.querySelector('view-switcher');
        const state = switcher.stateManager;
        state.setValue('passwordHash', arguments[0]);
        state.setValue('mode', 'local');
        state.setValue('passwordLength', 16);
        state.setValue('passwordCharacterSet', 'alphanumeric_mixed_symbols');
        state.setValue('records', state.getValue('records', []) ?? []);
        switcher.open('application', {passwordHash: arguments[0]});
        switcher.open('record_form', {action: 'create'});
    """, key)
    wait_until(lambda: session.script(VISIBLE, "record-form [name=name]"), what="the record form")


def fill(session, name, text):
    session.script("""
        const input = document.querySelector(`record-form [slot=form] [name="${arguments[0]}"]`);
        input.value = arguments[1];
        input.dispatchEvent(new Event('input', {bubbles: true}));
    """, name, text)


def click(session, selector):
    session.driver.find_element("css selector", selector).click()


def value(session, selector):
    return session.script("return document.querySelector(arguments[0]).value", selector)


class RecordForm(unittest.TestCase):
    def test_generated_password_and_tags_reach_the_stored_record(self):
        with Session("record-form") as s:
            to_main_page(s)
            hashed = s.invoke("hash_password", {"password": SESSION_PASSWORD})
            self.assertTrue(hashed["ok"], hashed)
            key = hashed["value"]
            open_form(s, key)

            click(s, "record-form .open-password-generator")
            wait_until(lambda: len(value(s, "#password_generator_modal [name=generatedPassword]")) == 16,
                       what="a generated password")
            self.assertEqual(value(s, "#password_generator_modal [name=passwordLength]"), "16")
            s.script("""
                const length = document.querySelector('#password_generator_modal [name=passwordLength]');
                length.value = '24';
                length.dispatchEvent(new Event('input'));
            """)
            wait_until(lambda: len(value(s, "#password_generator_modal [name=generatedPassword]")) == 24,
                       what="a password of the new length")
            generated = value(s, "#password_generator_modal [name=generatedPassword]")
            symbols = set("!@#$%^&*()_+-=[]{}|;:,.<>?")
            alphabet = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") | symbols
            self.assertTrue(set(generated) <= alphabet, generated)
            s.screenshot("generator")
            click(s, "#password_generator_modal .submit-button")
            self.assertEqual(value(s, "record-form [name=password]"), generated)
            self.assertFalse(s.script(VISIBLE, "#password_generator_modal"))

            fill(s, "name", "Example Bank")
            fill(s, "userName", "jane.doe@example.com")
            fill(s, "url", "https://bank.example.com/login")
            s.script("document.querySelector('record-form [name=notes]').value = arguments[0]",
                     "Security question: first pet\nAnswer: Rex")
            click(s, "record-form [name=tags]")
            wait_until(lambda: s.script(VISIBLE, "#tag_selector_modal"), what="the tag selector")
            for tag in ("Finance", "Personal"):
                s.script("document.querySelector('#tag_selector_modal [name=newTag]').value = arguments[0]", tag)
                click(s, "#tag_selector_modal .add-tag")
            s.screenshot("tag-selector")
            click(s, "#tag_selector_modal .submit-button")
            self.assertEqual(value(s, "record-form [name=tags]"), "Personal, Finance")
            s.script("document.activeElement.blur()")
            s.screenshot("form")

            click(s, "record-form .submit-record-create")
            wait_until(lambda: s.script("return document.querySelector('view-switcher').activeViewName")
                       == "application", what="the form to close")
            self.assertEqual(value(s, "record-form [name=password]"), "", "the closed form keeps nothing")

            listed = s.invoke("get_local_records_for_password", {"passwordHash": key})
            self.assertTrue(listed["ok"], listed)
            [entry] = json.loads(listed["value"])["records"]
            self.assertEqual((entry["name"], entry["tags"], entry["hasURL"]),
                             ("Example Bank", ["Personal", "Finance"], True))
            opened = s.invoke("decrypt_record", {"passwordHash": key, "record": entry["data"]})
            self.assertTrue(opened["ok"], opened)
            record = json.loads(opened["value"])
            self.assertEqual(list(record), ["name", "userName", "password", "url", "tags", "notes", "vantorell"])
            self.assertEqual(record["password"], generated)
            self.assertEqual(record["notes"], "Security question: first pet\nAnswer: Rex")


if __name__ == "__main__":
    unittest.main()
