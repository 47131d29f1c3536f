// The tools module: one list of {id, render} records gathered from the tool
// family files. Names, descriptions and colours live in the shell's catalogue.
// A tool that is not built yet has no record, and the shell says so.
import { ASSEMBLY_RENDERERS } from './tools-assembly.js';
import { CONVERT_RENDERERS } from './tools-convert.js';
import { STAMPING_RENDERERS } from './tools-stamping.js';
import { IMAGES_RENDERERS } from './tools-images.js';
import { PLACEMENT_RENDERERS } from './tools-placement.js';
import { ANNOTATE_RENDERERS } from './tools-annotate.js';
import { REDACT_RENDERERS } from './redact/tools-redact.js';

export const TOOL_RENDERERS = [
  ...ASSEMBLY_RENDERERS,
  ...STAMPING_RENDERERS,
  ...IMAGES_RENDERERS,
  ...PLACEMENT_RENDERERS,
  ...ANNOTATE_RENDERERS,
  ...REDACT_RENDERERS,
  ...CONVERT_RENDERERS,
];
