// A PNG made ready for a PDF off the page's thread: pdf-lib's own decoding
// and deflating of its pixels, whose streams go back to the page.
import '/vendor/pdf-lib.min.js';
import { failureAnswer, pngStreams } from './kit.js';

// A view that owns its whole buffer, so handing the buffer over moves no more than it.
const own = (a) => (a.byteOffset === 0 && a.byteLength === a.buffer.byteLength ? a : a.slice());

self.onmessage = async ({ data: { id, bytes } }) => {
  try {
    const streams = await pngStreams(bytes);
    streams.rgb = own(streams.rgb);
    if (streams.alpha) streams.alpha = own(streams.alpha);
    self.postMessage({ id, streams }, [streams.rgb.buffer, streams.alpha?.buffer].filter(Boolean));
  } catch (e) {
    self.postMessage({ id, ...failureAnswer(e) });
  }
};
