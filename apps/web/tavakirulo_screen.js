// The page's screen: the show's picture drawn into the largest 4:3 box the
// window holds, by WebGL where a GPU draws it, otherwise by a 2D canvas.
'use strict';

{
  const parts = (window.tavakiruloPage = window.tavakiruloPage || {});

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

  // WebGL where the GPU draws it; where it would be drawn in software (no
  // GPU, as in a headless browser) the 2D canvas costs far less processor
  // time. Tests choose either through window.tavakiruloScreen ('webgl',
  // '2d'), set before the page's scripts run.
  function createScreen(screen, picture) {
    const wanted = window.tavakiruloScreen;
    const gl = wanted === '2d' ? null : GlScreen.create(screen, wanted === 'webgl');
    return gl || new CanvasScreen(screen, picture);
  }

  // The screen is the largest 4:3 box the stage holds.
  function layout(stage, screen, view) {
    const width = stage.clientWidth;
    const height = stage.clientHeight;
    const boxWidth = Math.max(1, Math.min(width, Math.floor(height * 4 / 3)));
    const boxHeight = Math.max(1, Math.floor(boxWidth * 3 / 4));
    screen.style.width = boxWidth + 'px';
    screen.style.height = boxHeight + 'px';
    view.resize(boxWidth, boxHeight, window.devicePixelRatio || 1);
  }

  parts.screen = { createScreen, layout, GlScreen };
}
