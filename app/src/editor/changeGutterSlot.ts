// Where the change marks and their gutter plug into every editor: the source-control side
// registers its extension once; until then the slot is empty.

import type { Extension } from '@codemirror/state';

let changeGutter: Extension = [];

export function registerChangeGutter(extension: Extension | null): void {
  changeGutter = extension ?? [];
}

export function changeGutterExtension(): Extension {
  return changeGutter;
}
