#!/usr/bin/python3
"""The demo shop in a real browser.

Serves examples/site through scripts/demo (lighttpd or Apache, the given
program), drives a headless Chromium through it with Selenium the way a
customer would (the catalogue, a search, two teas into the cart, a changed
quantity, a form with a mistake, the order) and checks the page texts and
the order record on disk. Exits 77 (skipped) when Chromium, its driver or
Selenium is missing.

    shop_walk.py --program build/vellcgi --server lighttpd
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

SKIPPED = 77
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

try:
    from selenium import webdriver
    from selenium.common.exceptions import StaleElementReferenceException, TimeoutException, WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as EC
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None


def find(*paths):
    for p in paths:
        if os.access(p, os.X_OK):
            return p
    return None


class Demo:
    """scripts/demo as a child process: its URL, its scratch copy, its log."""

    def __init__(self, program, server):
        env = dict(os.environ, VELL_PROGRAM=program)
        env.pop("PORT", None)
        args = [os.path.join(TOP, "scripts", "demo")] + (["apache"] if server == "apache" else [])
        self.proc = subprocess.Popen(args, cwd=TOP, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, start_new_session=True)
        self.lines = []
        self.url = self.scratch = None
        ready = threading.Event()

        def read():
            for line in self.proc.stdout:
                self.lines.append(line.rstrip("\n"))
                m = re.search(r"\(copy in (\S+)\)", line)
                if m:
                    self.scratch = m.group(1)
                m = re.search(r"open (http://\S+)", line)
                if m:
                    self.url = m.group(1)
                    ready.set()
            ready.set()

        threading.Thread(target=read, daemon=True).start()
        ready.wait(180)
        if not self.url:
            self.stop()
            raise RuntimeError("scripts/demo did not start:\n" + "\n".join(self.lines))
        self.base = self.url[: self.url.index("/cgi-bin/")]

    def server_log(self):
        try:
            with open(os.path.join(self.scratch, "server.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def read(self, path):
        with open(os.path.join(self.scratch, path), errors="replace") as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = find("/usr/lib/chromium/chromium", "/usr/bin/chromium")
    flags = ["--headless=new", "--user-data-dir=" + profile, "--no-first-run",
             "--disable-background-networking", "--disable-component-update",
             "--window-size=1200,900"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    for flag in flags:
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(find("/usr/bin/chromedriver")), options=options)


class Walk:
    def __init__(self, driver, demo, sql):
        self.d = driver
        self.demo = demo
        self.sql = sql

    def wait_for(self, element_id, timeout=15):
        return WebDriverWait(self.d, timeout).until(EC.presence_of_element_located((By.ID, element_id)))

    def submit(self, element):
        """Clicks a button or link and waits for the page that it loads."""
        old = self.d.find_element(By.TAG_NAME, "html")
        element.click()

        def replaced(_):
            # The old page is gone once its root element is. Chrome says so as a stale element
            # or, while the new document is being attached, as a node that no longer belongs to
            # the document.
            try:
                old.is_enabled()
                return False
            except StaleElementReferenceException:
                return True
            except WebDriverException as e:
                if "does not belong to the document" in str(e):
                    return True
                raise

        WebDriverWait(self.d, 30).until(replaced)

    def text(self, element_id):
        return self.wait_for(element_id).text

    def expect(self, what, got, want):
        if want not in got:
            raise AssertionError(f"{what}: {want!r} not in {got!r}")

    def cart_count(self):
        return self.text("nav-cart")

    def run(self):
        d = self.d
        # The start page, reached from the server's root.
        d.get(self.demo.base + "/")
        self.expect("start page", d.title, "The Tea Chest")
        self.submit(d.find_element(By.LINK_TEXT, "Catalogue"))
        rows = self.wait_for("catalogue").find_elements(By.CSS_SELECTOR, "a.product")
        self.expect("first catalogue page", " ".join(r.text for r in rows), "Assam")
        if len(rows) != 4:
            raise AssertionError(f"the catalogue shows {len(rows)} teas a page, not 4")
        self.submit(d.find_element(By.ID, "next-page"))
        self.expect("second catalogue page", self.text("catalogue"), "Jasmine")

        # Sorted by price, the cheapest first.
        self.submit(d.find_element(By.LINK_TEXT, "price"))
        first = self.wait_for("catalogue").find_elements(By.CSS_SELECTOR, "a.product")[0].text
        self.expect("cheapest tea first", first, "Peppermint")

        # A search over the product texts: the green teas.
        box = d.find_element(By.NAME, "q")
        box.send_keys("green")
        self.submit(d.find_element(By.CSS_SELECTOR, "form.search button"))
        self.expect("search note", self.text("search-note"), "3 teas found for green")
        found = [a.text for a in d.find_elements(By.CSS_SELECTOR, "#catalogue a.product")]
        if found != ["Green Sencha", "Jasmine", "Oolong"]:
            raise AssertionError(f"the search found {found}")

        # Two teas into the cart: one from the catalogue, one from its page.
        self.submit(d.find_element(By.LINK_TEXT, "Catalogue"))
        self.submit(d.find_element(By.ID, "next-page"))
        self.submit(d.find_element(By.CSS_SELECTOR, "button[name=add][value=T04]"))
        self.expect("cart note", self.text("cart-note"), "Green Sencha is in your cart.")
        self.expect("cart count", self.cart_count(), "Cart (1)")
        self.submit(d.find_element(By.LINK_TEXT, "go on shopping"))
        self.submit(d.find_element(By.LINK_TEXT, "Assam"))
        self.expect("product page", self.text("product-name"), "Assam")
        image = d.find_element(By.CSS_SELECTOR, "p img")
        if (image.get_attribute("width"), image.get_attribute("height")) != ("120", "90"):
            raise AssertionError("the picture's size is not the GIF's 120 by 90")
        if not d.execute_script("return arguments[0].complete && arguments[0].naturalWidth", image):
            raise AssertionError("the picture did not load")
        self.submit(d.find_element(By.ID, "add"))
        self.expect("cart count", self.cart_count(), "Cart (2)")
        self.expect("cart total", self.text("cart-total"), "$10.40")

        # Three of the Assam.
        qty = d.find_element(By.ID, "qty-T01")
        qty.clear()
        qty.send_keys("3")
        self.submit(d.find_element(By.ID, "set-T01"))
        self.expect("cart note", self.text("cart-note"), "You now have 3 of Assam.")
        self.expect("cart total", self.text("cart-total"), "$19.40")
        self.expect("cart count", self.cart_count(), "Cart (4)")

        # A third tea, and out of the cart again.
        self.submit(d.find_element(By.LINK_TEXT, "go on shopping"))
        self.submit(d.find_element(By.CSS_SELECTOR, "button[name=add][value=T08]"))
        self.expect("cart total", self.text("cart-total"), "$24.20")
        self.submit(d.find_element(By.ID, "remove-T08"))
        self.expect("cart note", self.text("cart-note"), "Chai Spice is out of your cart.")
        self.expect("cart total", self.text("cart-total"), "$19.40")

        # The order form: a mistake first, the values come back as typed.
        self.submit(d.find_element(By.ID, "checkout"))
        self.expect("checkout", self.text("checkout-total"), "$19.40")
        name = '<Ann> & "Lee"'
        d.find_element(By.ID, "name").send_keys(name)
        d.find_element(By.ID, "email").send_keys("ann.example.com")
        d.find_element(By.ID, "address").send_keys("1 High Street\nTeatown")
        self.submit(d.find_element(By.ID, "place-order"))
        self.expect("e-mail error", self.text("error-email"), "Please give an e-mail address")
        for field, want in (("name", name), ("email", "ann.example.com")):
            got = d.find_element(By.ID, field).get_attribute("value")
            if got != want:
                raise AssertionError(f"the {field} came back as {got!r}, not {want!r}")
        if d.find_elements(By.TAG_NAME, "ann"):
            raise AssertionError("the name became markup of the page")
        email = d.find_element(By.ID, "email")
        email.clear()
        email.send_keys("ann@example.com")
        self.submit(d.find_element(By.ID, "place-order"))
        done = self.text("order-done")
        self.expect("order", done, "Thank you, " + name)
        number = self.text("order-number")
        if not number.isdigit():
            raise AssertionError(f"the order number is {number!r}")
        self.expect("cart after the order", self.cart_count(), "Cart (0)")

        # The order on disk: a record of the orders table, keyed by its number.
        orders = self.demo.read("global/data/orders.vdb")
        record = [line for line in orders.splitlines() if line.split(" ", 1)[0] == number]
        if not record:
            raise AssertionError(f"no record {number} in orders.vdb:\n{orders}")
        for part in ("T04*1 T01*3", "19.40", "ann@example.com", '[<Ann> & "Lee"]'):
            self.expect("order record", record[0], part)

        # The brewing guide: a document that document mode turns into HTML.
        self.submit(d.find_element(By.LINK_TEXT, "Brewing guide"))
        self.expect("guide", self.text("guide-title"), "Brewing tea")
        steps = d.find_elements(By.CSS_SELECTOR, "#guide table.brew tr td.tea")
        self.expect("guide", " ".join(s.text for s in steps), "Green Sencha")

        # The shop's error page, and its page for a page that does not exist.
        d.get(self.demo.base + "/cgi-bin/vell.cgi/oops.vl")
        self.expect("error page", self.text("error-note"), "noted in the shop's error log")
        d.get(self.demo.base + "/cgi-bin/vell.cgi/no-such-page.vl")
        self.expect("not-found page", self.text("not-found"), "There is no such page")

        if self.sql:
            d.get(self.demo.base + "/cgi-bin/vell.cgi/sql/catalogue.vl?sort=price")
            first = self.wait_for("catalogue").find_elements(By.CSS_SELECTOR, "a.product")[0].text
            self.expect("database catalogue", first, "Peppermint")

        self.check_replies()

    def check_replies(self):
        """The status lines of the pages that are no ordinary page, and that
        nothing of the shop's data is served: the map file, the orders and
        the carts stay out of reach (the orders hold the customers)."""
        cases = [
            ("/cgi-bin/vell.cgi/oops.vl", 500, "Sorry"),
            ("/cgi-bin/vell.cgi/no-such-page.vl", 404, "Page not found"),
            ("/cgi-bin/vell.cgi/shop/product.vl?sku=T99", 404, "No such tea"),
            ("/cgi-bin/vell.cgi/shop/products.vdb", 404, "Page not found"),
            # (a forbidden page path ends before the site's library runs:
            # the engine's own error page)
            ("/cgi-bin/vell.cgi/global/data/orders.vdb", 200, "ERROR ACCESSING"),
            ("/cgi-bin/vell.cgi/global/data/carts/", 200, "ERROR ACCESSING"),
            ("/cgi-bin/vell.cgi.map", "4xx", None),
        ]
        for path, status, text in cases:
            try:
                with urllib.request.urlopen(self.demo.base + path, timeout=30) as reply:
                    got, body = reply.status, reply.read().decode(errors="replace")
            except urllib.error.HTTPError as e:
                got, body = e.code, e.read().decode(errors="replace")
            if got != status and not (status == "4xx" and 400 <= got < 500):
                raise AssertionError(f"{path}: status {got}, expected {status}")
            if text and text not in body:
                raise AssertionError(f"{path}: {text!r} not in the reply")
            for secret in ("ann@example.com", "webroot", "SHOP_DB_PASSWORD"):
                if secret in body:
                    raise AssertionError(f"{path}: the reply shows {secret!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--server", choices=("lighttpd", "apache"), default="lighttpd")
    args = parser.parse_args()

    missing = [what for what, ok in (
        ("python3-selenium", webdriver is not None),
        ("chromium", find("/usr/lib/chromium/chromium", "/usr/bin/chromium")),
        ("chromium-driver", find("/usr/bin/chromedriver")),
        (args.server, find("/usr/sbin/lighttpd" if args.server == "lighttpd" else "/usr/sbin/apache2")),
    ) if not ok]
    if missing:
        print("skipped: not installed (scripts/setup installs them): " + ", ".join(missing))
        return SKIPPED

    sql = "nosql" not in os.path.basename(args.program)
    started = time.time()
    demo = Demo(os.path.abspath(args.program), args.server)
    profile = tempfile.mkdtemp(prefix="vell-chromium-")
    driver = None
    failure = None
    try:
        driver = start_browser(profile)
        Walk(driver, demo, sql).run()
    except (AssertionError, TimeoutException) as e:
        failure = f"{type(e).__name__}: {e}"
        if driver:
            failure += "\n--- page ---\n" + driver.page_source[:4000]
    finally:
        if driver:
            driver.quit()
        log = demo.server_log()
        demo.stop()
        shutil.rmtree(profile, ignore_errors=True)
    if re.search(r"AddressSanitizer|LeakSanitizer|runtime error:", log):
        failure = (failure or "") + "\n--- sanitizer report in the server log ---\n" + log[-6000:]
    if failure:
        print(failure)
        print("--- scripts/demo ---\n" + "\n".join(demo.lines))
        return 1
    print(f"the shop walk passed behind {args.server} with {os.path.basename(args.program)} "
          f"in {time.time() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
