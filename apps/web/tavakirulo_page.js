// The page around the web program: its options (tavakirulo_options.js), its
// screen (tavakirulo_screen.js), the show's clock and audio output
// (tavakirulo_clock.js), the shows and their scheduling (tavakirulo_show.js)
// and the viewer's controls (tavakirulo_controls.js), put together here with
// the page's overlay: the start button, a message, the last show's seed.
'use strict';

{
  const parts = (window.tavakiruloPage = window.tavakiruloPage || {});

  const byId = (id) => document.getElementById(id);
  const stage = byId('stage');
  const screen = byId('screen');
  const overlay = byId('overlay');
  const startButton = byId('start');
  const message = byId('message');

  // The overlay: a button and a line of text, or neither while a show runs.
  function offer(label, text, enabled) {
    startButton.textContent = label;
    startButton.disabled = !enabled;
    message.textContent = text;
    overlay.hidden = false;
    if (enabled) startButton.focus();
  }

  let options = null;
  let stopped = '';  // why the page cannot start a show
  if (window.location.protocol === 'file:') {
    stopped = 'This page must be served over HTTP: run ./dev.sh web, or serve its folder with any ' +
              'static web server (python3 -m http.server).';
  } else {
    try {
      options = parts.options.parseOptions(window.location.search);
    } catch (error) {
      stopped = error.message;
    }
  }

  const view = parts.screen.createScreen(screen, byId('picture'));
  const overlaySeed = new parts.controls.SeedLine(byId('overlay-seed'));
  let controls = null;
  const shows = new parts.show.Shows(view, new parts.audio.AudioOutput(), {
    started: (entry) => controls.started(entry),
    ended: (entry) => {
      controls.ended();
      overlaySeed.set(entry.seed, entry.card);
    },
  });
  const stats = shows.stats;
  controls = new parts.controls.Controls(shows, {
    stage, bar: byId('controls'), pause: byId('pause-button'), step: byId('step-button'),
    fullscreen: byId('fullscreen-button'), pausedNote: byId('paused'), barSeed: byId('bar-seed'),
  });

  function errorText(error) {
    return String(error && error.message ? error.message : error);
  }
  // A show that stopped: a new one may still start.
  function fail(error) {
    stats.state = 'failed';
    stats.error = errorText(error);
    stats.paused = false;
    controls.ended();
    offer('Play again', 'The show stopped: ' + stats.error, true);
  }

  async function play() {
    overlay.hidden = true;
    overlaySeed.root.hidden = true;
    try {
      await shows.play(options);
      offer('Play again', '', true);
    } catch (error) {
      fail(error);
    }
  }

  startButton.addEventListener('click', () => {
    if (options && stats.state !== 'running') play();
  });
  window.addEventListener('resize', () => parts.screen.layout(stage, screen, view));
  parts.screen.layout(stage, screen, view);

  if (stopped) {
    offer('Cannot start', stopped, false);
  } else {
    shows.load('tavakirulo.wasm', options).then(() => offer('Click to start', '', true), (error) => {
      stats.state = 'failed';
      stats.error = errorText(error);
      offer('Cannot start', 'The program could not be loaded: ' + stats.error, false);
    });
  }

  // ---- For tests ----------------------------------------------------------------

  window.tavakirulo = {
    stats,
    // The page's seed grammar.
    parseSeed: (text) => parts.options.parseSeed(text),
    // Starts a show (by default with the page's options) whose clock stands
    // until stepTo moves it.
    async startStepped(seed = options.seed, card = options.card) {
      overlay.hidden = true;
      const { ended } = await shows.startStepped(seed, card);
      ended.catch(fail);
      return true;
    },
    // Moves the stepped clock to refresh k's time; resolves once the screen
    // shows refresh k.
    stepTo: (k) => shows.stepTo(k),
    // Emulated time of the display's refresh k.
    retraceStart: (k) => shows.show.instance._WebRetraceStart(k),
    // The picture the screen shows, as base64 RGBA, and how it is drawn.
    pixels() {
      const { width, height, data } = view.pixels();
      let text = '';
      for (let i = 0; i < data.length; i += 0x8000)
        text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
      return { width, height, rgba: btoa(text), screen: stats.screen, index: stats.lastDrawn };
    },
  };
}
