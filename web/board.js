// The live board: fits the text to the window, patches cells as the service
// reports changes, and fetches the page again when it was rebuilt or a change
// was missed.
(function () {
  'use strict';
  var board = document.getElementById('board');
  var version = Number(board.getAttribute('data-version'));

  // The largest text scale at which the whole board fits the window; when even
  // the smallest does not fit (a phone and many groups), the board scrolls.
  function fit() {
    var lo = 0.6, hi = 16;
    var fits = function (s) {
      board.style.setProperty('--scale', String(s));
      return board.scrollHeight <= board.clientHeight + 1 && board.scrollWidth <= board.clientWidth + 1;
    };
    board.classList.remove('scrolls');
    if (!fits(lo)) {
      board.classList.add('scrolls');
      return;
    }
    for (var i = 0; i < 12; i++) {
      var mid = (lo + hi) / 2;
      if (fits(mid)) lo = mid; else hi = mid;
    }
    fits(lo);
  }

  function reload() {
    fetch('/board/page', { cache: 'no-store', credentials: 'same-origin' })
      .then(function (r) {
        if (!r.ok) throw new Error(String(r.status));
        var v = Number(r.headers.get('X-Board-Version'));
        return r.text().then(function (html) {
          board.innerHTML = html;
          version = v;
          fit();
        });
      })
      .catch(function () { setTimeout(reload, 2000); });
  }

  function paint(selector, colour) {
    var el = board.querySelector(selector);
    if (el && colour) el.setAttribute('bgcolor', colour);
  }

  var events = new EventSource('/board/events', { withCredentials: true });
  events.addEventListener('hello', function (e) {
    if (Number(e.data) !== version) reload();
  });
  events.addEventListener('page', function (e) {
    if (Number(e.data) !== version) reload();
  });
  events.addEventListener('cell', function (e) {
    var c = JSON.parse(e.data);
    if (c.version !== version + 1) { reload(); return; }
    version = c.version;
    paint('td[suid="' + CSS.escape(c.monitor + '!') + '"]', c.cell);
    paint('td[muid="' + CSS.escape(c.group + '!') + '"]', c.block);
  });

  window.addEventListener('resize', fit);
  fit();
})();
