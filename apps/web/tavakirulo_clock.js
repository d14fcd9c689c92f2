// The show's clock: the audio the page has played (an AudioWorklet,
// tavakirulo_audio.js, plays the card's output and reports its frames), or,
// for tests, a clock that stands where the test puts it.
'use strict';

{
  const parts = (window.tavakiruloPage = window.tavakiruloPage || {});

  const RATE = 44100;                  // the card's output rate, frames a second
  const NS_PER_FRAME = 1e9 / RATE;

  // The played audio as the show's clock. A show starts in the click; its
  // audio waits until the audio context and its worklet are there. turns
  // gives the program its turns: a display frame, or audio played.
  class AudioClock {
    constructor(turns) {
      this.turns = turns;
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
    // Until its audio is on the way, the show waits for nothing but that.
    nextTurn() { return this.context ? this.turns.next() : this.attached; }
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
    constructor(turns) {
      this.turns = turns;
      this.time = 0;
      this.pushed = 0;
      this.underruns = 0;
      this.drained = false;
    }
    playedNanoseconds() { return this.time; }
    heardNanoseconds() { return this.time; }
    playAudio(samples, frames) { this.pushed += frames; }
    endAudio() { this.drained = true; }
    playedOut(end) { return this.time >= end; }
    nextTurn() { return this.turns.next(); }
  }

  // The audio context and the worklet node that play every show, made in the
  // first click (without a user's gesture resume() would never settle).
  class AudioOutput {
    constructor() { this.made = null; }
    // In a click: the context, made or woken, and its node on the way.
    get() {
      if (this.made) {
        this.made.context.resume();
        return this.made;
      }
      // Larger output buffers than an interactive context's: fewer wake-ups
      // of the audio threads; the picture follows the output's time stamps.
      const context = new AudioContext({ sampleRate: RATE, latencyHint: 'playback' });
      context.resume();
      const nodeReady = context.audioWorklet.addModule('tavakirulo_audio.js').then(() => {
        const node = new AudioWorkletNode(context, 'tavakirulo-output',
                                          { numberOfInputs: 0, outputChannelCount: [2] });
        node.connect(context.destination);
        return node;
      });
      this.made = { context, nodeReady };
      return this.made;
    }
    // In a click, before anything is made: a context suspended at the last
    // show's end plays again.
    wake() { if (this.made) this.made.context.resume(); }
    // Nothing plays until the next click: the audio threads sleep.
    sleep() { if (this.made) this.made.context.suspend(); }
  }

  parts.audio = { RATE, NS_PER_FRAME, AudioClock, SteppedClock, AudioOutput };
}
