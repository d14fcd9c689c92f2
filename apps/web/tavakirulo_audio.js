// The page's audio output: an AudioWorklet that plays the emulated card's
// output as the page hands it over, and reports how much it has played. The
// played frames are the show's clock: while the output is paused it plays
// nothing (the sound fades out over one render quantum and back in over one
// at the resume), so the emulated time stands with it.
'use strict';

class ShowOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.reset();
    this.port.onmessage = (event) => {
      const message = event.data;
      if (message.reset) {
        // A new show: what is left of the last one is dropped.
        this.reset();
      } else if (message.samples) {
        this.chunks.push(message.samples);
        this.started = true;
      } else if (message.end) {
        this.ended = true;
      } else if (message.pause !== undefined) {
        this.paused = message.pause;
        this.report();
      } else if (message.skip) {
        // While paused: the given frames pass unheard (one refresh further).
        this.played += this.take(null, 0, message.skip);
        this.report();
      }
    };
  }

  reset() {
    this.chunks = [];     // Float32Array, interleaved stereo
    this.offset = 0;      // frames of chunks[0] already played
    this.played = 0;      // frames played since the first one arrived
    this.underruns = 0;   // render quanta that ran dry between the first frame and the end
    this.started = false;
    this.ended = false;
    this.paused = false;
    this.gain = 1;        // 0 while paused, 1 while playing, in between while fading
    this.reported = false;
    this.sinceReport = 0;
  }

  // Moves up to count frames from the queue into left and right (from
  // index at) or nowhere; returns how many there were.
  take(output, at, count) {
    let done = 0;
    while (done < count && this.chunks.length > 0) {
      const chunk = this.chunks[0];
      const frames = Math.min(count - done, chunk.length / 2 - this.offset);
      if (output) {
        const [left, right] = output;
        for (let i = 0; i < frames; ++i) {
          const from = 2 * (this.offset + i);
          left[at + done + i] = chunk[from];
          if (right) right[at + done + i] = chunk[from + 1];
        }
      }
      done += frames;
      this.offset += frames;
      if (this.offset * 2 >= chunk.length) {
        this.chunks.shift();
        this.offset = 0;
      }
    }
    return done;
  }

  // Tells the page what has been played by the context's frame given.
  report(frame = currentFrame) {
    this.sinceReport = 0;
    this.port.postMessage({
      played: this.played,
      underruns: this.underruns,
      frame,
      paused: this.paused,
      drained: this.ended && this.chunks.length === 0,
    });
  }

  process(inputs, outputs) {
    const output = outputs[0];
    const left = output[0];
    const right = output.length > 1 ? output[1] : null;
    const count = left.length;
    const target = this.paused ? 0 : 1;
    let done = 0;
    if (this.gain > 0 || target > 0) {
      done = this.take([left, right], 0, count);
      if (done < count && this.started && !this.ended) ++this.underruns;
      this.played += done;
      // A fade over this quantum where the pause starts or ends.
      if (this.gain !== target) {
        for (let i = 0; i < done; ++i) {
          const g = this.gain + (target - this.gain) * (i + 1) / count;
          left[i] *= g;
          if (right) right[i] *= g;
        }
        this.gain = target;
      }
    }
    left.fill(0, done);
    if (right) right.fill(0, done);
    this.sinceReport += count;
    const drained = this.ended && this.chunks.length === 0;
    if (this.sinceReport >= 1024 || (drained && !this.reported)) {
      this.reported = drained;
      this.report(currentFrame + count);
    }
    return true;
  }
}

registerProcessor('tavakirulo-output', ShowOutput);
