// Draws agent answers, notices and release notes. Everything becomes React elements: no outside
// text ever reaches the document as markup.

import { Fragment, memo, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { type Block, BlockReader, type List } from './blocks';
import type { FileRef } from './fileRef';
import { type Inline, parseInline } from './inline';
import './markdown.css';

/** Opens a referenced file (at its line) and answers whether the file exists. */
export type FileOpener = (ref: FileRef) => boolean | Promise<boolean>;

export function refTitle(ref: FileRef): string {
  return ref.line !== null ? `Open ${ref.path} at line ${ref.line}` : `Open ${ref.path}`;
}

interface FileButtonProps {
  refTo: FileRef;
  opener: FileOpener;
  children: ReactNode;
  code: boolean;
}

function FileButton({ refTo, opener, children, code }: FileButtonProps) {
  const [missing, setMissing] = useState(false);
  const open = async () => {
    let found = false;
    try {
      found = await opener(refTo);
    } catch {
      found = false;
    }
    setMissing(!found);
  };
  const classes = ['md-file', code ? 'md-file--code' : '', missing ? 'md-file--missing' : '']
    .filter(Boolean)
    .join(' ');
  return (
    <button
      type="button"
      className={classes}
      title={missing ? `${refTo.path} is not in this workspace` : refTitle(refTo)}
      onClick={() => void open()}
    >
      {children}
    </button>
  );
}

/**
 * A link's own text is drawn without file buttons: a button inside a link or inside another
 * button would take one click twice.
 */
function inlines(nodes: Inline[], opener: FileOpener | undefined): ReactNode[] {
  return nodes.map((node, i) => {
    switch (node.kind) {
      case 'text':
        return <Fragment key={i}>{node.text}</Fragment>;
      case 'br':
        return <br key={i} />;
      case 'code':
        if (node.ref && opener) {
          return (
            <FileButton key={i} refTo={node.ref} opener={opener} code>
              <code>{node.text}</code>
            </FileButton>
          );
        }
        return <code key={i}>{node.text}</code>;
      case 'strong':
        return <strong key={i}>{inlines(node.children, opener)}</strong>;
      case 'em':
        return <em key={i}>{inlines(node.children, opener)}</em>;
      case 'strike':
        return <del key={i}>{inlines(node.children, opener)}</del>;
      case 'link':
        return (
          <a
            key={i}
            href={node.href}
            target="_blank"
            rel="noopener noreferrer"
            referrerPolicy="no-referrer"
          >
            {inlines(node.children, undefined)}
          </a>
        );
      case 'fileLink':
        if (opener) {
          return (
            <FileButton key={i} refTo={node.ref} opener={opener} code={false}>
              {inlines(node.children, undefined)}
            </FileButton>
          );
        }
        return <span key={i}>{inlines(node.children, opener)}</span>;
      case 'inert':
        return (
          <span key={i} className="md-link-inert" title={node.target}>
            {inlines(node.children, opener)}
          </span>
        );
    }
  });
}

function Text({ text, opener }: { text: string; opener?: FileOpener }) {
  return <>{inlines(parseInline(text), opener)}</>;
}

function CopyButton({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), 1200);
  };
  return (
    <button type="button" className="md-copy" title="Copy this block" onClick={() => void copy()}>
      {copied ? 'Copied' : 'Copy'}
    </button>
  );
}

function ListView({ list, opener }: { list: List; opener?: FileOpener }) {
  const items = list.items.map((item, i) => (
    <li key={i} className={item.checked !== null ? 'md-task' : undefined}>
      {item.checked !== null && <input type="checkbox" checked={item.checked} readOnly disabled />}
      <Text text={item.text} opener={opener} />
      {item.children.map((child, j) => (
        <ListView key={j} list={child} opener={opener} />
      ))}
    </li>
  ));
  if (!list.ordered) return <ul>{items}</ul>;
  return <ol start={list.start !== 1 ? list.start : undefined}>{items}</ol>;
}

// Memoised on the block object: a streamed answer keeps the objects of the blocks it has settled,
// so each delta draws only the blocks that grew, not the whole answer again.
const BlockView = memo(function BlockView({
  block,
  opener,
}: {
  block: Block;
  opener?: FileOpener;
}) {
  switch (block.kind) {
    case 'heading': {
      const Tag = `h${block.level}` as 'h1';
      return (
        <Tag>
          <Text text={block.text} opener={opener} />
        </Tag>
      );
    }
    case 'code':
      return (
        <div className="md-code">
          <div className="md-code-head">
            <span className="md-code-lang">{block.lang || 'text'}</span>
            <CopyButton text={block.text} />
          </div>
          <pre>
            <code>{block.text}</code>
          </pre>
        </div>
      );
    case 'list':
      return <ListView list={block.list} opener={opener} />;
    case 'quote':
      return (
        <blockquote>
          <Text text={block.text} opener={opener} />
        </blockquote>
      );
    case 'table':
      return (
        <div className="md-table">
          <table>
            <thead>
              <tr>
                {block.head.map((cell, i) => (
                  <th key={i}>
                    <Text text={cell} opener={opener} />
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {block.rows.map((row, i) => (
                <tr key={i}>
                  {row.map((cell, j) => (
                    <td key={j}>
                      <Text text={cell} opener={opener} />
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    case 'hr':
      return <hr />;
    case 'paragraph':
      return (
        <p>
          <Text text={block.text} opener={opener} />
        </p>
      );
  }
});

/** How many blocks one memoised run holds: a long answer redraws one run and compares the rest. */
const RUN = 128;

/**
 * A run of blocks, drawn again only when the reader replaced it. Its one element keeps a run that
 * was not drawn again from being walked child by child on every delta.
 */
const BlockRun = memo(function BlockRun({
  blocks,
  opener,
}: {
  blocks: readonly Block[];
  opener?: FileOpener;
}) {
  return (
    <div className="md-run">
      {blocks.map((block, i) => (
        <BlockView key={i} block={block} opener={opener} />
      ))}
    </div>
  );
});

interface MarkdownViewProps {
  text: string;
  className?: string;
  opener?: FileOpener;
}

// Memoised: a conversation redraws all its turns on every keystroke and streamed word, and a text
// that did not change need not be parsed again. A text that grew at the end is read on from the
// last block that could still change.
export const MarkdownView = memo(function MarkdownView({
  text,
  className,
  opener,
}: MarkdownViewProps) {
  const reader = useRef<BlockReader | null>(null);
  const runs = useMemo(() => (reader.current ??= new BlockReader(RUN)).read(text), [text]);
  return (
    <div className={className ? `md ${className}` : 'md'}>
      {runs.map((run, i) => (
        <BlockRun key={i} blocks={run} opener={opener} />
      ))}
    </div>
  );
});
