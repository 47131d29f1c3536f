// The shell loads the editor by this name; the editor itself lives in editor/.
export { render } from './editor/screen.js';
