// The viewer's controls: keys, a click or tap on the picture, and small
// on-screen controls (pause and resume, one refresh further, full screen,
// the show's seed and a link that plays it again) that appear while the
// pointer moves or a finger touches, and keep off the picture otherwise.
//
// Any key, click or tap ends the show after the running effect; F11 toggles
// full screen; the study keys, as in the live program and never passed to
// the show: Pause or P pauses and resumes, "." while paused steps one refresh.
'use strict';

{
  const parts = (window.tavakiruloPage = window.tavakiruloPage || {});

  const TAP_KEY = (0x1C << 8) | 13;  // a click or tap on the picture: Enter
  const SHOWN_MS = 2500;             // the controls stay this long after the pointer stops

  // The BIOS's scan codes of the keys a viewer is likely to press.
  const SCAN_CODES = (function () {
    const table = {
      Escape: 0x01, Minus: 0x0C, Equal: 0x0D, Backspace: 0x0E, Tab: 0x0F, BracketLeft: 0x1A,
      BracketRight: 0x1B, Enter: 0x1C, NumpadEnter: 0x1C, Semicolon: 0x27, Quote: 0x28,
      Backquote: 0x29, Backslash: 0x2B, Comma: 0x33, Period: 0x34, Slash: 0x35, Space: 0x39,
      Home: 0x47, ArrowUp: 0x48, PageUp: 0x49, ArrowLeft: 0x4B, ArrowRight: 0x4D, End: 0x4F,
      ArrowDown: 0x50, PageDown: 0x51, Insert: 0x52, Delete: 0x53,
    };
    '1234567890'.split('').forEach((c, i) => { table['Digit' + c] = 0x02 + i; });
    'QWERTYUIOP'.split('').forEach((c, i) => { table['Key' + c] = 0x10 + i; });
    'ASDFGHJKL'.split('').forEach((c, i) => { table['Key' + c] = 0x1E + i; });
    'ZXCVBNM'.split('').forEach((c, i) => { table['Key' + c] = 0x2C + i; });
    for (let i = 1; i <= 10; ++i) table['F' + i] = 0x3A + i;
    return table;
  })();
  const CONTROL_CHARACTERS = { Enter: 13, Escape: 27, Backspace: 8, Tab: 9 };
  // Keys that only change the BIOS's shift state: nothing goes into the buffer.
  const SHIFT_STATE_KEYS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS',
                                    'CapsLock', 'NumLock', 'ScrollLock', 'Fn']);

  function biosKeyWord(event) {
    const scan = SCAN_CODES[event.code] || 0;
    let ascii = 0;
    if (event.key.length === 1 && event.key.charCodeAt(0) < 128) ascii = event.key.charCodeAt(0);
    else if (event.key in CONTROL_CHARACTERS) ascii = CONTROL_CHARACTERS[event.key];
    return (scan << 8) | ascii;
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (document.documentElement.requestFullscreen) document.documentElement.requestFullscreen();
  }

  // Text to the clipboard: the Clipboard API where the page may use it (a
  // secure context), otherwise the copy command on a selected field.
  function copyText(text) {
    if (navigator.clipboard && window.isSecureContext) return navigator.clipboard.writeText(text);
    const field = document.createElement('textarea');
    field.value = text;
    field.setAttribute('readonly', '');
    field.style.position = 'fixed';
    field.style.opacity = '0';
    document.body.appendChild(field);
    field.select();
    const copied = document.execCommand('copy');
    field.remove();
    return copied ? Promise.resolve() : Promise.reject(new Error('the copy was refused'));
  }

  // A show's seed, the address that plays the same show, and a button that
  // copies the address.
  class SeedLine {
    constructor(root) {
      this.root = root;
      this.seed = root.querySelector('.seed');
      this.link = root.querySelector('a');
      this.button = root.querySelector('button');
      this.label = this.button.textContent;
      this.timer = 0;
      this.button.addEventListener('click', () => this.copy());
    }
    set(seed, card) {
      const url = parts.options.showLink(seed, card);
      this.seed.textContent = String(seed);
      this.link.href = url;
      this.link.textContent = url.slice(url.indexOf('?'));
      this.button.textContent = this.label;
      this.root.hidden = false;
    }
    copy() {
      copyText(this.link.href).then(() => this.say('Copied'), () => this.say('Copy failed'));
    }
    say(text) {
      this.button.textContent = text;
      clearTimeout(this.timer);
      this.timer = setTimeout(() => { this.button.textContent = this.label; }, 1500);
    }
  }

  class Controls {
    // shows: the page's shows; elements: stage, bar, pause, step, fullscreen,
    // pausedNote, barSeed (the bar's seed line).
    constructor(shows, elements) {
      this.shows = shows;
      this.e = elements;
      this.seedLine = new SeedLine(elements.barSeed);
      this.timer = 0;
      this.x = null;  // where the pointer was last seen
      this.y = null;
      this.listen();
    }

    // While a show runs, the controls appear for a while.
    reveal() {
      if (this.shows.stats.state !== 'running') return;
      this.e.bar.hidden = false;
      this.e.stage.classList.remove('untouched');
      clearTimeout(this.timer);
      this.timer = setTimeout(() => this.conceal(), SHOWN_MS);
    }
    // Gone, unless the pointer rests on them.
    conceal() {
      if (this.e.bar.matches(':hover')) {
        this.timer = setTimeout(() => this.conceal(), SHOWN_MS);
        return;
      }
      this.hide();
    }
    hide() {
      clearTimeout(this.timer);
      this.e.bar.hidden = true;
      this.e.stage.classList.add('untouched');
    }

    started(entry) {
      this.seedLine.set(entry.seed, entry.card);
      this.hide();
      this.update();
    }
    ended() {
      this.hide();
      this.update();
    }
    update() {
      const paused = this.shows.stats.paused;
      this.e.pause.textContent = paused ? 'Resume' : 'Pause';
      this.e.step.disabled = !paused;
      this.e.pausedNote.hidden = !paused;
    }

    togglePause() {
      this.shows.setPaused(!this.shows.stats.paused);
      this.update();
    }

    listen() {
      window.addEventListener('keydown', (event) => this.onKey(event));
      // A pointer that has not moved (the browser's own move events after
      // the page changes under it) brings no controls.
      window.addEventListener('pointerdown', (event) => { this.x = event.clientX; this.y = event.clientY; },
                              true);
      this.e.stage.addEventListener('pointermove', (event) => {
        if (event.clientX === this.x && event.clientY === this.y) return;
        this.x = event.clientX;
        this.y = event.clientY;
        this.reveal();
      });
      this.e.stage.addEventListener('pointerdown', (event) => this.onPointerDown(event));
      // The buttons never take the focus from the keys that go to the show.
      this.e.bar.addEventListener('mousedown', (event) => event.preventDefault());
      this.e.pause.addEventListener('click', () => this.togglePause());
      this.e.step.addEventListener('click', () => this.shows.stepOneRefresh());
      this.e.fullscreen.addEventListener('click', toggleFullscreen);
    }

    // A click or tap on the picture is a key; a touch while the controls
    // are away brings them and nothing else.
    onPointerDown(event) {
      if (this.e.bar.contains(event.target) || this.shows.stats.state !== 'running') return;
      const hidden = this.e.bar.hidden;
      this.reveal();
      if (event.pointerType !== 'mouse' && hidden) return;
      if (event.button === 0) this.shows.press(TAP_KEY);
    }

    onKey(event) {
      if (event.key === 'F11') {
        event.preventDefault();
        if (!event.repeat) toggleFullscreen();
        return;
      }
      if (this.shows.stats.state !== 'running' || SHIFT_STATE_KEYS.has(event.key)) return;
      event.preventDefault();
      // The study keys, as in the live program: never passed to the show.
      const plain = !event.ctrlKey && !event.altKey && !event.metaKey;
      if (event.key === 'Pause' || (plain && (event.key === 'p' || event.key === 'P'))) {
        if (!event.repeat) this.togglePause();
        return;
      }
      if (event.key === '.') {
        this.shows.stepOneRefresh();
        return;
      }
      this.shows.press(biosKeyWord(event));
    }
  }

  parts.controls = { Controls, SeedLine };
}
