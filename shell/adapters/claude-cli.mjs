#!/usr/bin/env node
// The bridge between the desktop and the installed Claude Code. With --catalog it reports Claude
// Code's version and models (and updates it first with --update); without arguments it is an
// agent of the desktop, speaking its agent protocol on standard input and output.

import { catalog } from './catalog.mjs';
import { runAgent } from './qap-agent.mjs';

const args = process.argv.slice(2);
if (args.includes('--catalog')) {
  await catalog({ update: args.includes('--update') });
  process.exit(0);
} else {
  runAgent();
}
