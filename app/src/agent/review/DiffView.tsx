// A diff drawn as rows, unified or side by side, 500 rows at a time; a gap opens the lines it
// hides.

import { useState } from 'react';
import { foldRows, gapLabel, sideBySide, type Diff, type DiffRow, type LineRow } from './diff';

export const ROWS_PER_DRAW = 500;

function Text({ row }: { row: LineRow }) {
  if (!row.parts) return <>{row.text}</>;
  return (
    <>
      {row.parts.map((p, i) =>
        p.changed ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>,
      )}
    </>
  );
}

const sign = (r: LineRow) => (r.kind === 'add' ? '+' : r.kind === 'del' ? '−' : ' ');

function Gap({
  row,
  onOpen,
}: {
  row: Extract<DiffRow, { kind: 'gap' }>;
  onOpen(from: number): void;
}) {
  return (
    <button
      type="button"
      className="diff-gap"
      title="Show these lines"
      onClick={() => onOpen(row.from)}
    >
      {gapLabel(row.count)}
    </button>
  );
}

/** How many rows to draw of `total`, and the words of the rest. */
export function drawnRows(total: number, limit: number) {
  const drawn = Math.min(total, limit);
  const rest = total - drawn;
  return {
    drawn,
    rest,
    line: rest > 0 ? `${drawn} of ${total} rows shown — ${rest} not drawn yet` : null,
    more: rest > 0 ? `Show ${Math.min(ROWS_PER_DRAW, rest)} more` : null,
  };
}

export function DiffView({ diff, split }: { diff: Diff; split: boolean }) {
  const [opened, setOpened] = useState<Set<number>>(new Set());
  const [limit, setLimit] = useState(ROWS_PER_DRAW);
  const rows = foldRows(diff.rows, opened);
  const open = (from: number) => setOpened(new Set([...opened, from]));
  const draw = drawnRows(split ? sideBySide(rows).length : rows.length, limit);
  const body = split ? (
    <table className="diff diff--split">
      <tbody>
        {sideBySide(rows)
          .slice(0, draw.drawn)
          .map((r, i) =>
            r.kind === 'span' ? (
              <tr key={i}>
                <td colSpan={2}>
                  {r.row.kind === 'gap' ? (
                    <Gap row={r.row} onOpen={open} />
                  ) : (
                    <span className="diff-ctx">{r.row.text}</span>
                  )}
                </td>
              </tr>
            ) : (
              <tr key={i}>
                <td className={r.left ? 'diff-del' : 'diff-empty'}>
                  {r.left && <Text row={r.left} />}
                </td>
                <td className={r.right ? 'diff-add' : 'diff-empty'}>
                  {r.right && <Text row={r.right} />}
                </td>
              </tr>
            ),
          )}
      </tbody>
    </table>
  ) : (
    <div className="diff diff--unified">
      {rows.slice(0, draw.drawn).map((r, i) =>
        r.kind === 'gap' ? (
          <Gap key={i} row={r} onOpen={open} />
        ) : (
          <div key={i} className={`diff-row diff-${r.kind}`}>
            <span className="diff-no">{r.oldLine ?? ''}</span>
            <span className="diff-no">{r.newLine ?? ''}</span>
            <span className="diff-sign">{sign(r)}</span>
            <span className="diff-text">
              <Text row={r} />
            </span>
          </div>
        ),
      )}
    </div>
  );
  return (
    <>
      {body}
      {draw.line && (
        <div className="diff-more">
          {draw.line}{' '}
          <button type="button" onClick={() => setLimit(limit + ROWS_PER_DRAW)}>
            {draw.more}
          </button>{' '}
          <button type="button" onClick={() => setLimit(Infinity)}>
            Show all
          </button>
        </div>
      )}
    </>
  );
}
