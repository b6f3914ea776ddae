#!/usr/bin/python3
"""The board in a real browser: headless Chromium opens /board of a running KVService, sees
the groups fill the window on a 1920x1080 screen and on a phone, and sees a cell turn red
within 2 s of its monitored port going down.

usage: board_in_browser.py PATH/TO/KVService [PICTURES]
With PICTURES, the board as the TV and the phone show it at the end is saved there.
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checklist import Checklist  # noqa: E402
from webservice import PortListener, WebService  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service as DriverService  # noqa: E402

check = Checklist()
GREEN, RED = "rgb(0, 187, 0)", "rgb(187, 0, 0)"


def browser(profile):
    opts = webdriver.ChromeOptions()
    for a in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              f"--user-data-dir={profile}"):
        opts.add_argument(a)
    opts.binary_location = "/usr/bin/chromium"
    return webdriver.Chrome(service=DriverService("/usr/bin/chromedriver"), options=opts)


def viewport(driver, width, height, mobile):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})


def wait_until(what, seconds, step=0.05):
    deadline = time.monotonic() + seconds
    while True:
        value = what()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def cell_colour(driver, uid):
    return driver.execute_script(
        "var c = document.querySelector('td[suid=\"' + arguments[0] + '!\"]');"
        "return c ? getComputedStyle(c).backgroundColor : null;", str(uid))


def layout(driver):
    """Where the board and its group blocks are, and whether the page scrolls."""
    return driver.execute_script("""
        var board = document.querySelector('#board > table');
        var r = board.getBoundingClientRect();
        var groups = Array.from(document.querySelectorAll('td[muid]')).map(function (g) {
            var b = g.getBoundingClientRect();
            return [b.left, b.top, b.width, b.height];
        });
        var font = document.querySelector('td[suid] font');
        return {w: window.innerWidth, h: window.innerHeight, board: [r.left, r.top, r.width, r.height],
                groups: groups, scrolls: document.getElementById('board').scrollHeight > window.innerHeight + 1,
                cellText: font ? parseFloat(getComputedStyle(font).fontSize) : 0};
    """)


def check_fills(driver, width, height, mobile, groups, label):
    viewport(driver, width, height, mobile)
    time.sleep(0.5)  # board.js fits the text on resize
    got = layout(driver)
    check(got["w"] == width and got["h"] == height, f"{label}: the window is {width}x{height}: {got['w']}x{got['h']}")
    left, top, w, h = got["board"]
    check(left == 0 and top == 0 and w >= width - 1 and h >= height - 1,
          f"{label}: the board fills the window: {got['board']}")
    check(len(got["groups"]) == groups, f"{label}: {groups} group blocks: {len(got['groups'])}")
    covered = sum(g[3] for g in got["groups"])
    check(covered >= 0.9 * height, f"{label}: the group blocks share the window's height: {covered:.0f} of {height}")
    check(all(g[2] >= 0.95 * width for g in got["groups"]), f"{label}: each group block spans the width")
    check(not got["scrolls"], f"{label}: nothing to scroll")
    return got["cellText"]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    # Servers are loopback addresses: one with two monitors, two with one each.
    ports = [PortListener(host) for host in ("127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.4")]
    groups = [
        ("Web", [(ports[0].host, "HTTP", ports[0].port), (ports[1].host, "HTTPS", ports[1].port)]),
        ("Mail", [(ports[2].host, "SMTP", ports[2].port), (ports[3].host, "IMAP", ports[3].port)]),
    ]
    service = WebService(os.path.abspath(sys.argv[1]), groups)
    driver = None
    try:
        started = service.start()
        check(service.url is not None, f"the service says where the board is: {started!r}")
        took = service.wait_cycles(1, 20)
        check(len(took) == 1, "the first cycle ran")

        driver = browser(tempfile.mkdtemp(prefix="kv-chromium-", dir=service.root))
        driver.get(service.url + "/board")
        https_group, https = service.cells["HTTPS"]
        check(driver.title == "Korvane Monitor", f"the page is the board: {driver.title!r}")
        got = wait_until(lambda: cell_colour(driver, https) == GREEN, 10)
        check(got, f"the HTTPS cell is green after the first cycle: {cell_colour(driver, https)}")

        tv_text = check_fills(driver, 1920, 1080, False, 2, "TV")
        phone_text = check_fills(driver, 390, 844, True, 2, "phone")
        check(tv_text > phone_text >= 6, f"the text scales with the window: {tv_text}px on the TV, {phone_text}px on the phone")
        check_fills(driver, 1920, 1080, False, 2, "TV again")

        # The port goes down: the next cycle reports the failure and the browser shows it.
        ports[1].stop()
        down_at = time.monotonic()
        service.run_cycle_now()
        turned = wait_until(lambda: cell_colour(driver, https) == RED, 2.0, step=0.02)
        seconds = time.monotonic() - down_at
        check(turned, f"the HTTPS cell turned red within 2 s of its port going down ({seconds:.2f} s): "
                      f"{cell_colour(driver, https)}")
        block = driver.execute_script(
            "return getComputedStyle(document.querySelector('td[muid=\"' + arguments[0] + '!\"]')).backgroundColor;",
            str(https_group))
        check(block == "rgb(153, 0, 0)", f"its group block turned dark red: {block}")
        http_group, http = service.cells["HTTP"]
        check(cell_colour(driver, http) == GREEN, "the other cell of the server stayed green")

        # The page served now is the patched one: a second browser tab sees the same.
        driver.get(service.url + "/board")
        check(wait_until(lambda: cell_colour(driver, https) == RED, 5), "a freshly opened board shows the cell red")
        if len(sys.argv) > 2:
            os.makedirs(sys.argv[2], exist_ok=True)
            for name, width, height, mobile in (("tv", 1920, 1080, False), ("phone", 390, 844, True)):
                viewport(driver, width, height, mobile)
                time.sleep(0.5)
                path = os.path.join(sys.argv[2], f"web-board-{name}.png")
                check(driver.save_screenshot(path), f"the picture {path} is written")
    finally:
        if driver is not None:
            driver.quit()
        for p in ports:
            p.stop()
        service.close()
    return check.verdict()


if __name__ == "__main__":
    sys.exit(main())
