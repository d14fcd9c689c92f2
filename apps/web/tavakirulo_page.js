// The page around the web program (tavakirulo.js, tavakirulo.wasm): a click
// starts a show in a fresh instance of the program; its audio goes to an
// AudioWorklet, whose played frames are the show's clock; every display
// frame the canvas shows the newest frame whose time has been heard.
//
// Options in the address: ?seed=N (the DOS time of day that seeds the
// show's random source, decimal or 0x hex; default the time of day now),
// ?nocard (no sound card: the show runs in silence), ?loop (a new show
// starts a second after each one ends).
//
// Keys: any key ends the show after the running effect; F11 toggles full
// screen; the study keys, as in the live program and never passed to the
// show: Pause pauses and resumes, "." while paused steps one refresh.
'use strict';

(function () {
  const RATE = 44100;                  // the card's output rate, frames a second
  const NS_PER_FRAME = 1e9 / RATE;
  const LOOP_PAUSE_MS = 1000;          // the exit screen stands this long before the next show

  const stage = document.getElementById('stage');
  const screen = document.getElementById('screen');
  const picture = document.getElementById('picture');
  const overlay = document.getElementById('overlay');
  const startButton = document.getElementById('start');
  const message = document.getElementById('message');
  const pausedNote = document.getElementById('paused');

  // ---- Options ---------------------------------------------------------------

  // Every option is checked strictly; anything else stops the page with a
  // message rather than being guessed at.
  function parseOptions(search) {
    const options = { seed: null, card: true, loop: false };
    const seen = new Set();
    for (const [key, value] of new URLSearchParams(search)) {
      if (seen.has(key)) throw new Error('The option "' + key + '" is given twice.');
      seen.add(key);
      if (key === 'seed') {
        if (!/^(0x[0-9a-fA-F]{1,8}|[0-9]{1,10})$/.test(value) || Number(value) > 0xFFFFFFFF)
          throw new Error('?seed= takes a number from 0 to 4294967295 (decimal or 0x hex).');
        options.seed = Number(value);
      } else if (key === 'nocard' || key === 'loop') {
        if (value !== '') throw new Error('?' + key + ' takes no value.');
        if (key === 'nocard') options.card = false;
        else options.loop = true;
      } else {
        throw new Error('Unknown option "' + key + '": the page knows ?seed=N, ?nocard and ?loop.');
      }
    }
    return options;
  }

  // The DOS time of day as function 2Ch gives it: hours, minutes, seconds
  // and hundredths, one byte each.
  function timeOfDay() {
    const now = new Date();
    return ((now.getHours() << 24) | (now.getMinutes() << 16) | (now.getSeconds() << 8) |
            Math.floor(now.getMilliseconds() / 10)) >>> 0;
  }

  // ---- Keys --------------------------------------------------------------------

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

  // ---- The screen ---------------------------------------------------------------

  // The picture goes to the screen as a texture of its own size, drawn by
  // WebGL at the 4:3 box's size in device pixels: nearest by a whole factor
  // (the largest that fits the box), then linear to the box, so pixels
  // stay solid blocks whose edges alone are blended. The GPU does the
  // scaling; a changed frame costs one upload of the picture.
  const VERTEX_SHADER = `
    attribute vec2 corner;
    varying vec2 place;
    void main() {
      place = vec2(corner.x, 1.0 - corner.y);
      gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
    }`;
  const SHARP_SHADER = `
    precision highp float;
    uniform sampler2D picture;
    uniform vec2 size;       // the picture's size in pixels
    uniform vec2 factor;     // the whole factor of the nearest enlargement
    varying vec2 place;
    void main() {
      // Where the linear filter would sample the enlarged picture, mapped
      // back to the picture: inside a block its texel's centre, across a
      // block's edge a blend over one enlarged pixel.
      vec2 texel = place * size;
      vec2 within = fract(texel) - 0.5;
      vec2 inner = 0.5 - 0.5 / factor;
      vec2 at = floor(texel) + 0.5 + (within - clamp(within, -inner, inner)) * factor;
      gl_FragColor = texture2D(picture, at / size);
    }`;

  class GlScreen {
    // A screen on WebGL, or null where there is none (or, unless software
    // is allowed, where it would be drawn without a GPU: a canvas that has
    // had a WebGL context can never get a 2D one, so a spare canvas asks).
    static create(canvas, allowSoftware) {
      const attributes = {
        alpha: false, antialias: false, depth: false, stencil: false, premultipliedAlpha: false,
        preserveDrawingBuffer: false, powerPreference: 'low-power',
        failIfMajorPerformanceCaveat: !allowSoftware,
      };
      if (!allowSoftware) {
        const probe = document.createElement('canvas').getContext('webgl', attributes);
        if (!probe) return null;
        const info = probe.getExtension('WEBGL_debug_renderer_info');
        const renderer = info ? String(probe.getParameter(info.UNMASKED_RENDERER_WEBGL)) : '';
        const lose = probe.getExtension('WEBGL_lose_context');
        if (lose) lose.loseContext();
        if (/swiftshader|llvmpipe|softpipe|software/i.test(renderer)) return null;
      }
      const gl = canvas.getContext('webgl', attributes);
      return gl ? new GlScreen(canvas, gl) : null;
    }
    constructor(canvas, gl) {
      this.canvas = canvas;
      this.gl = gl;
      this.width = 320;
      this.height = 200;
      this.kx = 1;
      this.ky = 1;
      this.filled = false;
      canvas.addEventListener('webglcontextlost', (event) => event.preventDefault());
      canvas.addEventListener('webglcontextrestored', () => { this.setUp(); this.filled = false; });
      this.setUp();
    }
    setUp() {
      const gl = this.gl;
      const compile = (kind, source) => {
        const shader = gl.createShader(kind);
        gl.shaderSource(shader, source);
        gl.compileShader(shader);
        return shader;
      };
      const program = gl.createProgram();
      gl.attachShader(program, compile(gl.VERTEX_SHADER, VERTEX_SHADER));
      gl.attachShader(program, compile(gl.FRAGMENT_SHADER, SHARP_SHADER));
      gl.linkProgram(program);
      if (!gl.getProgramParameter(program, gl.LINK_STATUS) && !gl.isContextLost())
        throw new Error('the screen\'s shader: ' + gl.getProgramInfoLog(program));
      gl.useProgram(program);
      this.sizeAt = gl.getUniformLocation(program, 'size');
      this.factorAt = gl.getUniformLocation(program, 'factor');
      gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
      gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([0, 0, 1, 0, 0, 1, 1, 1]), gl.STATIC_DRAW);
      const corner = gl.getAttribLocation(program, 'corner');
      gl.enableVertexAttribArray(corner);
      gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
      this.texture = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, this.texture);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, this.width, this.height, 0, gl.RGBA,
                    gl.UNSIGNED_BYTE, null);
      this.framebuffer = gl.createFramebuffer();
    }
    // The screen's size in device pixels for a box of the given CSS size.
    resize(boxWidth, boxHeight, ratio) {
      const width = Math.max(1, Math.round(boxWidth * ratio));
      const height = Math.max(1, Math.round(boxHeight * ratio));
      if (this.canvas.width !== width || this.canvas.height !== height) {
        this.canvas.width = width;
        this.canvas.height = height;
      }
      this.present();
    }
    show(rgba, width, height) {
      const gl = this.gl;
      gl.bindTexture(gl.TEXTURE_2D, this.texture);
      if (width !== this.width || height !== this.height) {
        this.width = width;
        this.height = height;
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
      } else {
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
      }
      this.filled = true;
      this.present();
    }
    present() {
      const gl = this.gl;
      const width = this.canvas.width;
      const height = this.canvas.height;
      gl.viewport(0, 0, width, height);
      if (!this.filled) {
        gl.clearColor(0, 0, 0, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
        return;
      }
      gl.uniform2f(this.sizeAt, this.width, this.height);
      gl.uniform2f(this.factorAt, Math.max(1, Math.floor(width / this.width)),
                   Math.max(1, Math.floor(height / this.height)));
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    }
    // The picture as the screen samples it: the texture read back.
    pixels() {
      const gl = this.gl;
      const data = new Uint8Array(this.width * this.height * 4);
      gl.bindFramebuffer(gl.FRAMEBUFFER, this.framebuffer);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, this.texture, 0);
      gl.readPixels(0, 0, this.width, this.height, gl.RGBA, gl.UNSIGNED_BYTE, data);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      return { width: this.width, height: this.height, data };
    }
  }

  // Without WebGL: a canvas of the picture's size, enlarged by the largest
  // whole factor that fits the box into the screen's canvas with nearest,
  // which the browser scales linearly to the box.
  class CanvasScreen {
    constructor(canvas, picture) {
      this.canvas = canvas;
      this.picture = picture;
      this.context = canvas.getContext('2d', { alpha: false });
      this.pictureContext = picture.getContext('2d');
      this.ratio = 1;
      this.boxWidth = 320;
      this.boxHeight = 240;
    }
    resize(boxWidth, boxHeight, ratio) {
      this.boxWidth = boxWidth;
      this.boxHeight = boxHeight;
      this.ratio = ratio;
      const kx = Math.max(1, Math.floor(boxWidth * ratio / this.picture.width));
      const ky = Math.max(1, Math.floor(boxHeight * ratio / this.picture.height));
      if (this.canvas.width !== this.picture.width * kx ||
          this.canvas.height !== this.picture.height * ky) {
        this.canvas.width = this.picture.width * kx;
        this.canvas.height = this.picture.height * ky;
      }
      this.present();
    }
    show(rgba, width, height) {
      const image = new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset,
                                                        rgba.length), width, height);
      if (this.picture.width !== width || this.picture.height !== height) {
        this.picture.width = width;
        this.picture.height = height;
        this.resize(this.boxWidth, this.boxHeight, this.ratio);
      }
      this.pictureContext.putImageData(image, 0, 0);
      this.present();
    }
    present() {
      this.context.imageSmoothingEnabled = false;
      this.context.drawImage(this.picture, 0, 0, this.canvas.width, this.canvas.height);
    }
    pixels() {
      const data = this.pictureContext.getImageData(0, 0, this.picture.width,
                                                    this.picture.height).data;
      return { width: this.picture.width, height: this.picture.height, data };
    }
  }

  // ---- The show's clock: played audio, or the test's steps ----------------------

  // The played audio as the show's clock. A show is prepared before the
  // click (its start-up runs while the viewer reads the page); its audio
  // waits until the click has brought the audio context and its worklet.
  class AudioClock {
    constructor() {
      this.context = null;
      this.node = null;
      this.waiting = [];      // messages for the node before it is there
      this.pushed = 0;        // frames handed to the worklet
      this.played = 0;        // frames the worklet reported played
      this.reportFrame = 0;   // the context's frame at that report
      this.underruns = 0;
      this.drained = false;
      this.paused = false;    // the study controls' pause
      this.heard = 0;         // frames heard at the last look
      this.heardAtPause = 0;  // what stays heard while paused
      this.onProgress = null;
      this.attached = new Promise((resolve) => { this.onAttach = resolve; });
    }
    // Until the click, the show waits for nothing but its start.
    nextTurn() { return this.context ? nextTurn() : this.attached; }
    attach(context, nodeReady) {
      this.context = context;
      this.onAttach();
      nodeReady.then((node) => {
        node.port.onmessage = (event) => {
          const report = event.data;
          // While paused the clock never goes back to a report sent before
          // the output stopped.
          this.played = this.paused ? Math.max(this.played, report.played) : report.played;
          this.reportFrame = report.frame;
          this.underruns = report.underruns;
          this.drained = report.drained;
          if (this.onProgress) this.onProgress();
        };
        this.node = node;
        node.port.postMessage({ reset: true });
        for (const [data, transfer] of this.waiting) node.port.postMessage(data, transfer);
        this.waiting = [];
      });
    }
    send(data, transfer) {
      if (this.node) this.node.port.postMessage(data, transfer);
      else this.waiting.push([data, transfer]);
    }
    // Frames played by now: the last report moved on by the context's clock,
    // never past what was handed over; while paused, what has been played.
    playedFrames() {
      if (!this.node || this.played === 0 || this.paused) return this.played;
      const since = this.context.currentTime * RATE - this.reportFrame;
      return Math.min(this.pushed, this.played + Math.max(0, since));
    }
    playedNanoseconds() { return this.playedFrames() * NS_PER_FRAME; }
    // Frames a listener has heard by now: the output's own time stamp (the
    // context's time being heard, at a time of the page's clock) moved on
    // to now, which is smooth where the context's time moves in whole
    // output buffers; never more than played, never back.
    heardFrames() {
      if (!this.node || this.played === 0) return 0;
      if (this.paused) return this.heardAtPause;
      const stamp = this.context.getOutputTimestamp ? this.context.getOutputTimestamp() : null;
      let heard;
      if (stamp && stamp.performanceTime > 0) {
        const at = stamp.contextTime + (performance.now() - stamp.performanceTime) / 1000;
        heard = this.played + at * RATE - this.reportFrame;
      } else {
        const latency = (this.context.outputLatency || 0) + (this.context.baseLatency || 0);
        heard = this.playedFrames() - latency * RATE;
      }
      this.heard = Math.max(this.heard, Math.min(heard, this.playedFrames()));
      return this.heard;
    }
    heardNanoseconds() { return this.heardFrames() * NS_PER_FRAME; }
    playAudio(samples, frames) {
      const data = new Float32Array(2 * frames);
      if (samples) for (let i = 0; i < data.length; ++i) data[i] = samples[i] / 32768;
      this.send({ samples: data }, [data.buffer]);
      this.pushed += frames;
    }
    endAudio() { this.send({ end: true }, []); }
    playedOut() { return this.drained && this.played >= this.pushed; }
    // Pauses or resumes the output, and with it the emulated time; the
    // picture stands at the refresh it shows. A resume counts on from the
    // frames played, not from the time the pause lasted.
    pause(on) {
      if (!this.node || on === this.paused) return;
      if (on) {
        this.heardAtPause = this.heardFrames();
        this.played = Math.floor(this.playedFrames());
      }
      this.paused = on;
      this.reportFrame = this.context.currentTime * RATE;
      this.send({ pause: on }, []);
    }
    // While paused: the given frames pass unheard.
    skip(frames) {
      if (!this.paused || frames <= 0) return;
      this.heardAtPause += frames;
      this.send({ skip: frames }, []);
    }
  }

  // Stepped by a test: time stands where the test puts it; audio is counted.
  class SteppedClock {
    constructor() { this.time = 0; this.pushed = 0; this.underruns = 0; this.drained = false; }
    playedNanoseconds() { return this.time; }
    heardNanoseconds() { return this.time; }
    playAudio(samples, frames) { this.pushed += frames; }
    endAudio() { this.drained = true; }
    playedOut(end) { return this.time >= end; }
    nextTurn() { return nextTurn(); }
  }

  // ---- The page ----------------------------------------------------------------

  let options;
  try {
    options = parseOptions(window.location.search);
  } catch (error) {
    options = null;
    message.textContent = error.message;
    startButton.textContent = 'Cannot start';
  }

  // WebGL where the GPU draws it; where it would be drawn in software (no
  // GPU, as in a headless browser) the 2D canvas costs far less processor
  // time. Tests choose either through window.tavakiruloScreen ('webgl',
  // '2d'), set before the page's script runs.
  const view = (function () {
    const wanted = window.tavakiruloScreen;
    const gl = wanted === '2d' ? null : GlScreen.create(screen, wanted === 'webgl');
    return gl || new CanvasScreen(screen, picture);
  })();

  // Compiled once; every show gets an instance of its own. A server that
  // does not label the file application/wasm gets the slower way.
  const compiled = WebAssembly.compileStreaming(fetch('tavakirulo.wasm')).catch(
    () => fetch('tavakirulo.wasm').then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b)));

  const stats = {
    state: 'idle', shows: 0, seed: null, card: true, exitCode: null, endTime: null, keyTime: null,
    framesDrawn: 0, lastDrawn: -1, pushedFrames: 0, playedFrames: 0, underruns: 0, drained: false,
    firstFrameMs: null, error: null, paused: false, heardNs: 0, screen: view instanceof GlScreen ? 'webgl' : '2d',
  };

  let audio = null;        // { context, nodeReady } once a click has made them
  let show = null;         // the show on the canvas: { instance, clock, run }
  let prepared = null;     // the next show, started up ahead of its click
  let turnWaiters = [];
  let clickTime = 0;
  let stepWaiter = null;
  let drawnBy = null;      // the program whose refresh stats.lastDrawn is

  function nextTurn() {
    return new Promise((resolve) => turnWaiters.push(resolve));
  }
  function giveTurn() {
    const waiters = turnWaiters;
    turnWaiters = [];
    for (const resolve of waiters) resolve();
  }

  // Starts a show in a fresh instance of the program; it runs as far as its
  // clock lets it. What the program calls is in apps/web/main.cpp.
  function launch(seed, card, clock) {
    const entry = { instance: null, clock, seed, card, keys: [], run: null };
    const page = {
      playedNanoseconds: () => clock.playedNanoseconds(),
      heardNanoseconds: () => clock.heardNanoseconds(),
      playAudio: (samples, frames) => clock.playAudio(samples, frames),
      endAudio: () => clock.endAudio(),
      playedOut: (end) => clock.playedOut(end),
      takeKey: () => (entry.keys.length > 0 ? entry.keys.shift() : -1),
      nextTurn: () => clock.nextTurn(),
      showEnded: (code, endTime, keyTime) => {
        entry.exitCode = code;
        entry.endTime = endTime;
        entry.keyTime = keyTime >= 0 ? keyTime : null;
      },
    };
    const ready = compiled.then((module) => createTavakirulo({
      page,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports).then((instance) => receive(instance));
        return {};
      },
    })).then((instance) => {
      entry.instance = instance;
      entry.run = instance.ccall('WebRunShow', 'number', ['number', 'number'],
                                 [seed, card ? 1 : 0], { async: true });
      return entry;
    });
    return ready;
  }

  // The next show: the given seed for the first (and for "Play again"); in
  // a loop every later show takes the time of day, as a new start would.
  function prepare(first) {
    const given = options && options.seed !== null && (first || !options.loop);
    prepared = options ? launch(given ? options.seed : timeOfDay(), options.card, new AudioClock())
                       : null;
    if (prepared) prepared.catch(fail);
  }

  // Puts a show on the canvas and waits for its end.
  async function present(entry) {
    show = entry;
    stats.state = 'running';
    stats.shows += 1;
    stats.seed = entry.seed;
    stats.card = entry.card;
    stats.exitCode = null;
    stats.endTime = null;
    stats.keyTime = null;
    giveTurn();
    const code = await entry.run;
    stats.paused = false;
    pausedNote.hidden = true;
    stats.exitCode = code;
    stats.endTime = entry.endTime;
    stats.keyTime = entry.keyTime;
    stats.state = 'ended';
    return code;
  }

  // The screen is the largest 4:3 box the window holds.
  function layout() {
    const width = stage.clientWidth;
    const height = stage.clientHeight;
    const boxWidth = Math.max(1, Math.min(width, Math.floor(height * 4 / 3)));
    const boxHeight = Math.max(1, Math.floor(boxWidth * 3 / 4));
    screen.style.width = boxWidth + 'px';
    screen.style.height = boxHeight + 'px';
    view.resize(boxWidth, boxHeight, window.devicePixelRatio || 1);
  }

  function draw(heard) {
    const program = show.instance;
    const frame = program._WebFrameFor(heard);
    if (!frame) return;
    const words = program.HEAP32;
    const index = words[frame >> 2];
    const width = words[(frame >> 2) + 1];
    const height = words[(frame >> 2) + 2];
    const pixels = words[(frame >> 2) + 3] >>> 0;
    // The screen keeps what it shows (and redraws it itself when resized):
    // a refresh already on it is not put there again, so a paused or ended
    // show costs the browser no drawing.
    if (program !== drawnBy || index !== stats.lastDrawn) {
      view.show(new Uint8Array(program.HEAPU8.buffer, pixels, width * height * 4), width, height);
      drawnBy = program;
      stats.framesDrawn += 1;
      stats.lastDrawn = index;
    }
    if (stats.firstFrameMs === null) {
      stats.firstFrameMs = -1;
      window.requestAnimationFrame(() => { stats.firstFrameMs = performance.now() - clickTime; });
    }
    if (stepWaiter && stepWaiter.index === index) {
      const waiter = stepWaiter;
      stepWaiter = null;
      waiter.resolve({ index, width, height });
    }
  }

  function onAnimationFrame() {
    if (show) {
      const clock = show.clock;
      draw(stats.state === 'running' ? clock.heardNanoseconds() : 1e19);
      stats.pushedFrames = clock.pushed;
      stats.playedFrames = clock.played !== undefined ? clock.played : clock.pushed;
      stats.underruns = clock.underruns;
      stats.drained = clock.drained;
      stats.heardNs = clock.heardNanoseconds();
    }
    giveTurn();
    window.requestAnimationFrame(onAnimationFrame);
  }

  // The audio context and, on its way, the worklet node that plays the show.
  function makeAudio() {
    if (audio) return audio;
    // Made in the click itself, and never waited on: without a user's
    // gesture resume() would never settle.
    // Larger output buffers than an interactive context's: fewer wake-ups of
    // the audio threads; the picture follows the output's time stamps.
    const context = new AudioContext({ sampleRate: RATE, latencyHint: 'playback' });
    context.resume();
    const nodeReady = context.audioWorklet.addModule('tavakirulo_audio.js').then(() => {
      const node = new AudioWorkletNode(context, 'tavakirulo-output',
                                        { numberOfInputs: 0, outputChannelCount: [2] });
      node.connect(context.destination);
      return node;
    });
    audio = { context, nodeReady };
    return audio;
  }

  // The first frame is drawn in the click itself; the audio context, whose
  // making can hold the page for a tenth of a second, follows once that
  // frame is on the screen (the click's activation still lets it play).
  async function play() {
    overlay.hidden = true;
    // In the click: a context suspended at the last show's end plays again.
    if (audio) audio.context.resume();
    clickTime = performance.now();
    stats.firstFrameMs = null;
    try {
      let entry = await prepared;
      for (;;) {
        prepare();
        const ended = present(entry);
        draw(0);
        await new Promise((resolve) => window.requestAnimationFrame(() => setTimeout(resolve, 0)));
        const { context, nodeReady } = makeAudio();
        entry.clock.attach(context, nodeReady);
        entry.clock.onProgress = giveTurn;
        await ended;
        entry.clock.onProgress = null;
        if (!options.loop) break;
        await new Promise((resolve) => setTimeout(resolve, LOOP_PAUSE_MS));
        entry = await prepared;
      }
      // Nothing plays until the next click: the audio threads sleep.
      if (audio) audio.context.suspend();
      startButton.textContent = 'Play again';
      message.textContent = '';
      overlay.hidden = false;
      startButton.focus();
    } catch (error) {
      fail(error);
    }
  }

  // The study controls' pause: the show's audio clock stops, so the
  // emulated PC stands (a fifth of a second ahead of what was played at most)
  // and the picture with it. Keys other than the study keys still go to the
  // show, which takes them when it runs on.
  function setPaused(on) {
    if (!show || !(show.clock instanceof AudioClock) || !show.clock.node) return;
    show.clock.pause(on);
    stats.paused = on;
    pausedNote.hidden = !on;
  }

  // While paused: the picture and the sound one display refresh further.
  function stepOneRefresh() {
    const clock = show.clock;
    const next = show.instance._WebRetraceStart(Math.max(0, stats.lastDrawn + 1));
    clock.skip(Math.max(1, Math.ceil((next - clock.heardNanoseconds()) / NS_PER_FRAME)));
  }

  function fail(error) {
    stats.state = 'failed';
    stats.error = String(error && error.message ? error.message : error);
    message.textContent = 'The show stopped: ' + stats.error;
    startButton.textContent = 'Play again';
    overlay.hidden = false;
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) stage.requestFullscreen();
  }

  // ---- Events -------------------------------------------------------------------

  startButton.addEventListener('click', () => {
    if (options && (stats.state === 'idle' || stats.state === 'ended' || stats.state === 'failed')) play();
  });
  stage.addEventListener('dblclick', toggleFullscreen);
  window.addEventListener('keydown', (event) => {
    if (event.key === 'F11') {
      event.preventDefault();
      if (!event.repeat) toggleFullscreen();
      return;
    }
    if (stats.state !== 'running' || SHIFT_STATE_KEYS.has(event.key)) return;
    event.preventDefault();
    // The study keys, as in the live program: never passed to the show.
    if (event.key === 'Pause') {
      if (!event.repeat) setPaused(!stats.paused);
      return;
    }
    if (event.key === '.') {
      if (stats.paused) stepOneRefresh();
      return;
    }
    show.keys.push(biosKeyWord(event));
  });
  window.addEventListener('resize', layout);

  prepare(true);
  compiled.then(() => prepared).then(() => {
    if (!options) return;
    startButton.disabled = false;
    startButton.textContent = 'Click to start';
    startButton.focus();
  }, fail);

  layout();
  window.requestAnimationFrame(onAnimationFrame);

  // ---- For tests: a show stepped refresh by refresh ----------------------------

  window.tavakirulo = {
    stats,
    // Starts a show whose clock stands until stepTo moves it.
    async startStepped(seed, card) {
      overlay.hidden = true;
      const entry = await launch(seed, card, new SteppedClock());
      present(entry).catch(fail);
      return true;
    },
    // Moves the stepped clock to refresh k's time; resolves once the canvas
    // shows refresh k.
    stepTo(k) {
      return new Promise((resolve) => {
        show.clock.time = show.instance._WebRetraceStart(k);
        if (stats.lastDrawn === k) resolve({ index: k });
        else stepWaiter = { index: k, resolve };
        giveTurn();
      });
    },
    // Emulated time of the display's refresh k.
    retraceStart(k) { return show.instance._WebRetraceStart(k); },
    // The picture the screen shows, as base64 RGBA, and how it is drawn.
    pixels() {
      const { width, height, data } = view.pixels();
      let text = '';
      for (let i = 0; i < data.length; i += 0x8000)
        text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
      return { width, height, rgba: btoa(text), screen: stats.screen };
    },
  };
})();
