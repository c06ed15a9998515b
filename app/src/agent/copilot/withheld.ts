// Refusals that are about where a file lies or what it is named (outside the workspace, reached
// through a link out of it, secret-bearing). Such a file is withheld with the reason: sending its
// text inline instead would deliver exactly what the refusal kept back.

const WHERE_OR_NAME: [RegExp, string][] = [
  [/is withheld as a secret|secret-bearing/i, 'its name marks it as holding secrets'],
  [
    /is not a path inside the workspace|outside the workspace|escapes the workspace|not a workspace-relative path|through a link|symlink/i,
    'it lies outside the workspace or is reached through a link',
  ],
];

/** The reason a staging or attach refusal withholds the file, or null for any other failure. */
export function withheldReason(error: string): string | null {
  for (const [test, reason] of WHERE_OR_NAME) if (test.test(error)) return reason;
  return null;
}
