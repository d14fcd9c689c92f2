// The page's audio output: an AudioWorklet that plays the emulated card's
// output as the page hands it over, and reports how much it has played.
'use strict';

class ShowOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = [];     // Float32Array, interleaved stereo
    this.offset = 0;      // frames of chunks[0] already played
    this.played = 0;      // frames played since the first one arrived
    this.underruns = 0;   // render quanta that ran dry between the first frame and the end
    this.started = false;
    this.ended = false;
    this.reported = false;
    this.sinceReport = 0;
    this.port.onmessage = (event) => {
      const message = event.data;
      if (message.reset) {
        // A new show: what is left of the last one is dropped.
        this.chunks = [];
        this.offset = 0;
        this.played = 0;
        this.underruns = 0;
        this.started = false;
        this.ended = false;
        this.reported = false;
      } else if (message.samples) {
        this.chunks.push(message.samples);
        this.started = true;
      } else if (message.end) {
        this.ended = true;
      }
    };
  }

  process(inputs, outputs) {
    const output = outputs[0];
    const left = output[0];
    const right = output.length > 1 ? output[1] : null;
    const count = left.length;
    let done = 0;
    while (done < count && this.chunks.length > 0) {
      const chunk = this.chunks[0];
      const frames = Math.min(count - done, chunk.length / 2 - this.offset);
      for (let i = 0; i < frames; ++i) {
        const at = 2 * (this.offset + i);
        left[done + i] = chunk[at];
        if (right) right[done + i] = chunk[at + 1];
      }
      done += frames;
      this.offset += frames;
      if (this.offset * 2 >= chunk.length) {
        this.chunks.shift();
        this.offset = 0;
      }
    }
    for (let i = done; i < count; ++i) {
      left[i] = 0;
      if (right) right[i] = 0;
    }
    if (done < count && this.started && !this.ended) ++this.underruns;
    this.played += done;
    this.sinceReport += count;
    const drained = this.ended && this.chunks.length === 0;
    if (this.sinceReport >= 1024 || (drained && !this.reported)) {
      this.sinceReport = 0;
      this.reported = drained;
      this.port.postMessage({
        played: this.played,
        underruns: this.underruns,
        frame: currentFrame + count,
        drained,
      });
    }
    return true;
  }
}

registerProcessor('tavakirulo-output', ShowOutput);
