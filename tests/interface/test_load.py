"""Many concurrent calls through the page's bridge into the real program: 200, then 1,000 mixed
record, settings, generator and key calls at once. Every call must be answered exactly once;
rejections, the peak thread count and the peak memory of the program are printed."""
import collections
import threading
import time
import unittest

from harness import Session
from test_first_run import wait_main_page, wait_sections

# Starts `count` calls at once and settles when every one has settled. A call's promise can
# settle once only; the counts also catch a call that settles through a second path.
LOAD = """
    const [count, key] = [arguments[0], arguments[1]];
    const done = arguments[arguments.length - 1];
    const core = window.platform.core;
    const record = (i) => JSON.stringify({name: 'load-' + i, password: 'pw-' + i, url: ''});
    const kinds = [
        ['store_record', (i) => ({passwordHashHex: key, record: record(i)})],
        ['get_local_records_for_password', () => ({passwordHash: key})],
        ['store_record', (i) => ({passwordHashHex: key, record: record(i)})],
        ['update_record', (i) => ({passwordHashHex: key, recordId: 1, record: record(i)})],
        ['select_random_characters', () => ({text: 'abcdef0123', length: 16})],
        ['get_standard_settings', () => ({})],
        ['store_record', (i) => ({passwordHashHex: key, record: record(i)})],
        ['has_been_initialized', () => ({})],
        ['update_record', (i) => ({passwordHashHex: key, recordId: 2, record: record(i)})],
        ['hash_password', (i) => ({password: 'load-password-' + (i % 7)})],
    ];
    const settled = new Array(count).fill(0);
    const rejections = [];
    const byKind = {};
    const started = performance.now();
    Promise.all([...Array(count).keys()].map((i) => {
        const [name, args] = kinds[i % kinds.length];
        byKind[name] = (byKind[name] || 0) + 1;
        return core.invoke(name, args(i)).then(
            () => { settled[i] += 1; },
            (error) => { settled[i] += 1; rejections.push([name, String(error)]); });
    })).then(() => done({settled, rejections, byKind, seconds: (performance.now() - started) / 1000}));
"""


def sample(pid, stop, peaks):
    """Polls the program's thread count and resident memory until `stop` is set."""
    while not stop.is_set():
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    name, _, value = line.partition(":")
                    if name == "Threads":
                        peaks["threads"] = max(peaks["threads"], int(value))
                    elif name == "VmHWM":
                        peaks["rss_mib"] = max(peaks["rss_mib"], int(value.split()[0]) / 1024)
        except OSError:
            return
        time.sleep(0.01)


class Load(unittest.TestCase):
    def test_concurrent_mixed_calls_are_each_answered_once(self):
        with Session("load") as s:
            wait_sections(s, ["2"], "the welcome step")
            s.driver.find_element("css selector", ".initialize-app-button").click()
            wait_main_page(s)
            key = s.invoke("hash_password", {"password": "load session"})["value"]
            for i in range(2):  # the rows that the updates name
                self.assertTrue(s.invoke("store_record", {"passwordHashHex": key,
                                                          "record": '{"name":"seed-%d"}' % i})["ok"])
            s.driver.set_script_timeout(600)
            pid = s.program_pid()
            for count in (200, 1000):
                peaks = {"threads": 0, "rss_mib": 0.0}
                stop = threading.Event()
                sampler = threading.Thread(target=sample, args=(pid, stop, peaks))
                sampler.start()
                try:
                    outcome = s.driver.execute_async_script(LOAD, count, key)
                finally:
                    stop.set()
                    sampler.join()
                self.assertEqual(outcome["settled"], [1] * count, "a call not answered exactly once")
                texts = collections.Counter(text for _, text in outcome["rejections"])
                print("\n%d concurrent calls in %.1f s: %d rejected, peak %d threads, peak resident %.0f MiB"
                      % (count, outcome["seconds"], len(outcome["rejections"]), peaks["threads"],
                         peaks["rss_mib"]))
                for text, times in texts.most_common():
                    print("  %4d x %s" % (times, text))
                # Writers queue for the store; under load nothing may be turned away.
                self.assertEqual(outcome["rejections"], [], "calls rejected under load")
                self.assertTrue(s.invoke("has_been_initialized")["ok"], "the program still answers")


if __name__ == "__main__":
    unittest.main()
