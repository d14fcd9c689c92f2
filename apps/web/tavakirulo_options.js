// The page's options, read from its address, and the address that plays a
// given show again.
//
// ?seed=N: the DOS time of day that seeds the show's random source (the
// default: the time of day when the show starts); ?nocard: no sound card, the
// show runs in silence; ?loop: a new show starts a second after each one ends.
'use strict';

{
  const parts = (window.tavakiruloPage = window.tavakiruloPage || {});

  const SEED_MAX = 0xFFFFFFFF;
  // Names and values quoted in a message are cut to this many characters.
  const QUOTED_MOST = 32;

  // The seed grammar of every program: decimal digits (leading zeros never
  // mean octal), or 0x / 0X and hexadecimal digits; a value in
  // 0..4294967295. Anything else is null.
  function parseSeed(text) {
    let value;
    if (/^0[xX][0-9a-fA-F]+$/.test(text)) value = parseInt(text.slice(2), 16);
    else if (/^[0-9]+$/.test(text)) value = parseInt(text, 10);
    else return null;
    return value <= SEED_MAX ? value : null;
  }

  // Text from the address as a message quotes it: never longer than a few
  // dozen characters.
  function quoted(text) {
    const shown = text.length > QUOTED_MOST ? text.slice(0, QUOTED_MOST - 1) + '\u2026' : text;
    return '"' + shown + '"';
  }

  // Every option is checked strictly; anything else stops the page with a
  // message rather than being guessed at.
  function parseOptions(search) {
    const options = { seed: null, card: true, loop: false };
    const seen = new Set();
    for (const [key, value] of new URLSearchParams(search)) {
      if (seen.has(key)) throw new Error('The option ' + quoted(key) + ' is given twice.');
      seen.add(key);
      if (key === 'seed') {
        options.seed = parseSeed(value);
        if (options.seed === null)
          throw new Error('?seed= takes a number from 0 to 4294967295 (decimal, or hexadecimal after 0x).');
      } else if (key === 'nocard' || key === 'loop') {
        if (value !== '') throw new Error('?' + key + ' takes no value.');
        if (key === 'nocard') options.card = false;
        else options.loop = true;
      } else {
        throw new Error('Unknown option ' + quoted(key) + ': the page knows ?seed=N, ?nocard and ?loop.');
      }
    }
    return options;
  }

  // The DOS time of day as function 2Ch gives it: hours, minutes, seconds
  // and hundredths, one byte each.
  function timeOfDay(now = new Date()) {
    return ((now.getHours() << 24) | (now.getMinutes() << 16) | (now.getSeconds() << 8) |
            Math.floor(now.getMilliseconds() / 10)) >>> 0;
  }

  // The address of this page that plays the show of this seed (and card).
  function showLink(seed, card, location = window.location) {
    return location.origin + location.pathname + '?seed=' + seed + (card ? '' : '&nocard');
  }

  parts.options = { parseSeed, parseOptions, timeOfDay, showLink };
}
