// The shows and their scheduling: the program (tavakirulo.js,
// tavakirulo.wasm) is compiled once and every show runs in a fresh instance
// of it, made ahead so that a click starts the show at once. The program
// yields to the browser; its turns come with display frames while a show is
// on the screen and with the audio output's reports (which a hidden tab
// still gets), so that a show, and a loop of shows, goes on in the
// background.
'use strict';

{
  const parts = (window.tavakiruloPage = window.tavakiruloPage || {});

  const { AudioClock, SteppedClock, NS_PER_FRAME } = parts.audio;
  const LOOP_PAUSE_MS = 1000;  // the exit screen stands this long before the next show

  // The program's turns: each yield waits for the next one.
  class Turns {
    constructor() { this.waiters = []; }
    next() { return new Promise((resolve) => this.waiters.push(resolve)); }
    give() {
      const waiters = this.waiters;
      this.waiters = [];
      for (const resolve of waiters) resolve();
    }
  }

  // The compiled program. A server that does not label the file
  // application/wasm gets the slower way.
  function compile(url) {
    const slowly = () => fetch(url).then((reply) => {
      if (!reply.ok) throw new Error(url + ': ' + reply.status + ' ' + reply.statusText);
      return reply.arrayBuffer();
    }).then((bytes) => WebAssembly.compile(bytes));
    return WebAssembly.compileStreaming(fetch(url)).catch(slowly);
  }

  // A fresh instance of the program, its show not started. What the program
  // calls is in apps/web/main.cpp; it goes to the show's entry.
  function instantiate(compiled) {
    const entry = { instance: null, clock: null, seed: null, card: true, keys: [], run: null,
                    exitCode: null, endTime: null, keyTime: null };
    const page = {
      playedNanoseconds: () => entry.clock.playedNanoseconds(),
      heardNanoseconds: () => entry.clock.heardNanoseconds(),
      playAudio: (samples, frames) => entry.clock.playAudio(samples, frames),
      endAudio: () => entry.clock.endAudio(),
      playedOut: (end) => entry.clock.playedOut(end),
      takeKey: () => (entry.keys.length > 0 ? entry.keys.shift() : -1),
      nextTurn: () => entry.clock.nextTurn(),
      showEnded: (code, endTime, keyTime) => {
        entry.exitCode = code;
        entry.endTime = endTime;
        entry.keyTime = keyTime >= 0 ? keyTime : null;
      },
    };
    return compiled.then((module) => createTavakirulo({
      page,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports).then((instance) => receive(instance));
        return {};
      },
    })).then((instance) => {
      entry.instance = instance;
      return entry;
    });
  }

  // Starts the entry's show on the given clock; it runs as far as the clock
  // lets it (a clock without audio yet: its start-up).
  function start(entry, seed, card, clock) {
    entry.seed = seed;
    entry.card = card;
    entry.clock = clock;
    entry.run = entry.instance.ccall('WebRunShow', 'number', ['number', 'number'],
                                     [seed, card ? 1 : 0], { async: true });
    entry.run.catch(() => {});  // reported where the show's end is awaited
  }

  // Resolves once a frame drawn now is on the screen, or at once in a hidden
  // tab, which gets no display frames.
  function painted() {
    return new Promise((resolve) => {
      if (document.hidden) return resolve();
      window.requestAnimationFrame(() => setTimeout(resolve, 0));
      setTimeout(resolve, 100);
    });
  }

  class Shows {
    // view: the screen; output: the audio output; events: what the page
    // does at a show's start (started(entry)) and end (ended(entry)).
    constructor(view, output, events) {
      this.view = view;
      this.output = output;
      this.events = events;
      this.turns = new Turns();
      this.compiled = null;
      this.spare = null;         // the next show's instance, made ahead
      this.show = null;          // the show on the screen
      this.drawnBy = null;       // the instance whose refresh stats.lastDrawn is
      this.stepWaiter = null;
      this.animating = false;    // display frames requested
      this.clickTime = 0;
      this.stats = {
        state: 'idle', shows: 0, seed: null, card: true, exitCode: null, endTime: null,
        keyTime: null, framesDrawn: 0, lastDrawn: -1, pushedFrames: 0, playedFrames: 0,
        underruns: 0, drained: false, firstFrameMs: null, error: null, paused: false, heardNs: 0,
        startedAt: null, endedAt: null, screen: view instanceof parts.screen.GlScreen ? 'webgl' : '2d',
      };
    }

    // Compiles the program and makes the first show's instance.
    load(url, options) {
      this.compiled = compile(url);
      this.makeSpare(options, options.seed);
      return this.spare;
    }
    // The next show's instance; when its seed is known already (given in
    // the address), its show starts too: its start-up runs while the viewer
    // reads the page, and the click only brings the sound.
    makeSpare(options, seed) {
      const made = instantiate(this.compiled);
      this.spare = seed === null ? made : made.then((entry) => {
        start(entry, seed, options.card, new AudioClock(this.turns));
        return entry;
      });
      this.spare.catch(() => {});  // reported where it is awaited
    }

    // Shows from a click on: one, or with options.loop one after another,
    // each seeded at its start (the given seed for the first; in a loop every
    // later show takes the time of day, as a new start would).
    async play(options) {
      this.output.wake();
      this.clickTime = performance.now();
      this.stats.firstFrameMs = null;
      for (let first = true; ; first = false) {
        const entry = await this.spare;
        // "Play again" shows the given seed again; a loop's next show is
        // seeded at its start.
        this.makeSpare(options, options.loop ? null : options.seed);
        if (!entry.run) {
          const given = options.seed !== null && first;
          start(entry, given ? options.seed : parts.options.timeOfDay(), options.card,
                new AudioClock(this.turns));
        }
        const ended = this.present(entry);
        this.draw(0);
        await painted();
        const { context, nodeReady } = this.output.get();
        entry.clock.attach(context, nodeReady);
        entry.clock.onProgress = () => {
          this.takeStats();
          this.turns.give();
        };
        await ended;
        entry.clock.onProgress = null;
        if (!options.loop) break;
        await new Promise((resolve) => setTimeout(resolve, LOOP_PAUSE_MS));
      }
      this.output.sleep();
    }

    // A show whose clock stands until stepTo moves it (for tests); ended:
    // its end.
    async startStepped(seed, card) {
      const entry = await instantiate(this.compiled);
      start(entry, seed, card, new SteppedClock(this.turns));
      return { ended: this.present(entry) };
    }
    stepTo(k) {
      return new Promise((resolve) => {
        this.show.clock.time = this.show.instance._WebRetraceStart(k);
        if (this.stats.lastDrawn === k) resolve({ index: k });
        else this.stepWaiter = { index: k, resolve };
        this.turns.give();
      });
    }

    // Puts a show on the screen and waits for its end.
    async present(entry) {
      const stats = this.stats;
      this.show = entry;
      Object.assign(stats, { state: 'running', shows: stats.shows + 1, seed: entry.seed,
                             card: entry.card, exitCode: null, endTime: null, keyTime: null,
                             startedAt: performance.now() });
      this.events.started(entry);
      this.animate();
      this.turns.give();
      const code = await entry.run;
      this.draw(1e19);
      this.takeStats();
      Object.assign(stats, { paused: false, exitCode: code, endTime: entry.endTime,
                             keyTime: entry.keyTime, state: 'ended', endedAt: performance.now() });
      this.events.ended(entry);
      return code;
    }

    // Display frames while a show runs; none while the page waits.
    animate() {
      if (this.animating) return;
      this.animating = true;
      const frame = () => {
        if (this.stats.state !== 'running') {
          this.animating = false;
          return;
        }
        this.draw(this.show.clock.heardNanoseconds());
        this.takeStats();
        this.turns.give();
        window.requestAnimationFrame(frame);
      };
      window.requestAnimationFrame(frame);
    }

    takeStats() {
      const clock = this.show.clock;
      this.stats.pushedFrames = clock.pushed;
      this.stats.playedFrames = clock.played !== undefined ? clock.played : clock.pushed;
      this.stats.underruns = clock.underruns;
      this.stats.drained = clock.drained;
      this.stats.heardNs = clock.heardNanoseconds();
    }

    // The newest frame heard by the given time, if the screen does not show
    // it yet.
    draw(heard) {
      const program = this.show.instance;
      const frame = program._WebFrameFor(heard);
      if (!frame) return;
      const stats = this.stats;
      const words = program.HEAP32;
      const index = words[frame >> 2];
      const width = words[(frame >> 2) + 1];
      const height = words[(frame >> 2) + 2];
      const pixels = words[(frame >> 2) + 3] >>> 0;
      // The screen keeps what it shows (and redraws it itself when resized):
      // a refresh already on it is not put there again, so a paused or ended
      // show costs the browser no drawing.
      if (program !== this.drawnBy || index !== stats.lastDrawn) {
        this.view.show(new Uint8Array(program.HEAPU8.buffer, pixels, width * height * 4),
                       width, height);
        this.drawnBy = program;
        stats.framesDrawn += 1;
        stats.lastDrawn = index;
      }
      if (stats.firstFrameMs === null) {
        stats.firstFrameMs = -1;
        window.requestAnimationFrame(() => { stats.firstFrameMs = performance.now() - this.clickTime; });
      }
      if (this.stepWaiter && this.stepWaiter.index === index) {
        const waiter = this.stepWaiter;
        this.stepWaiter = null;
        waiter.resolve({ index, width, height });
      }
    }

    // The study controls' pause: the show's audio clock stops, so the
    // emulated PC stands (a fifth of a second ahead of what was played at
    // most) and the picture with it. Keys still go to the show, which takes
    // them when it runs on.
    canPause() {
      return this.stats.state === 'running' && this.show.clock instanceof AudioClock &&
             this.show.clock.node !== null;
    }
    setPaused(on) {
      if (!this.canPause()) return false;
      this.show.clock.pause(on);
      this.stats.paused = on;
      return true;
    }

    // While paused: the picture and the sound one display refresh further.
    stepOneRefresh() {
      if (!this.stats.paused) return;
      const clock = this.show.clock;
      const next = this.show.instance._WebRetraceStart(Math.max(0, this.stats.lastDrawn + 1));
      clock.skip(Math.max(1, Math.ceil((next - clock.heardNanoseconds()) / NS_PER_FRAME)));
    }

    // A key word for the running show.
    press(word) {
      if (this.stats.state === 'running') this.show.keys.push(word);
    }
  }

  parts.show = { Shows };
}
