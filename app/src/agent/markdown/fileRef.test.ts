import { describe, expect, it } from 'vitest';
import { linkFileRef, parseFileRef, resolveInWorkspace } from './fileRef';

describe('parseFileRef', () => {
  it.each([
    ['src/app.ts', { path: 'src/app.ts', line: null, col: null }],
    ['src/app.ts:42', { path: 'src/app.ts', line: 42, col: null }],
    ['src/app.ts:42:7', { path: 'src/app.ts', line: 42, col: 7 }],
    ['lib/x.py#L10', { path: 'lib/x.py', line: 10, col: null }],
    ['lib/x.py#L10-L12', { path: 'lib/x.py', line: 10, col: null }],
    ['lib/x.py#L10-12', { path: 'lib/x.py', line: 10, col: null }],
    ['./src/main.rs', { path: 'src/main.rs', line: null, col: null }],
    ['"src/a b.ts"', null],
    ["'docs/guide.md'", { path: 'docs/guide.md', line: null, col: null }],
    ['C:\\proj\\main.c:3', { path: 'C:\\proj\\main.c', line: 3, col: null }],
    ['/abs/path/file.json', { path: '/abs/path/file.json', line: null, col: null }],
    ['pkg/@scope+x-1.0.tgz', { path: 'pkg/@scope+x-1.0.tgz', line: null, col: null }],
    ['src/app.ts:0', { path: 'src/app.ts', line: null, col: null }],
  ])('%s is a reference', (text, ref) => {
    expect(parseFileRef(text)).toEqual(ref);
  });

  it.each([
    ['a file name without a folder', 'app.ts:42'],
    ['a drive letter and a number', 'C:12'],
    ['white space', 'src/my file.ts'],
    ['a web address', 'https://example.com/a.js'],
    ['a mailto, data or javascript scheme', 'javascript:alert/x.js'],
    ['a glob', 'src/*.ts'],
    ['a template', 'src/${name}.ts'],
    ['a leading hyphen', '-o/out.txt'],
    ['no extension', 'src/Makefile'],
    ['an extension of eleven characters', 'src/a.abcdefghijk'],
    ['a folder alone', 'src/lib/'],
    ['only dots', 'src/..'],
    ['more than 260 characters', 'a/' + 'b'.repeat(256) + '.ts'],
    ['a call, not a path', 'foo(a/b.ts)'],
  ])('%s is not a reference', (_name, text) => {
    expect(parseFileRef(text)).toBeNull();
  });

  it('link targets are decoded and schemes other than none are not references', () => {
    expect(linkFileRef('src/my%20notes.md')).toBeNull();
    expect(linkFileRef('src/caf%C3%A9.ts')).toBeNull();
    expect(linkFileRef('src/a%2Bb.ts:3')).toEqual({ path: 'src/a+b.ts', line: 3, col: null });
    expect(linkFileRef('src/100%.ts')).toBeNull();
    expect(linkFileRef('file:src/a.ts')).toBeNull();
    expect(linkFileRef('vscode:src/a.ts')).toBeNull();
  });
});

describe('resolveInWorkspace', () => {
  it.each([
    ['src/a.ts', '/w/proj/src/a.ts'],
    ['./src/../lib/b.ts', '/w/proj/lib/b.ts'],
    ['/w/proj/src/a.ts', '/w/proj/src/a.ts'],
    ['/w/proj/src/../../proj/x.ts', '/w/proj/x.ts'],
    ['src\\a.ts', '/w/proj/src\\a.ts'],
  ])('%s inside the folder', (path, expected) => {
    expect(resolveInWorkspace('/w/proj', path)).toBe(expected);
  });

  it.each([
    ['../other/a.ts'],
    ['src/../../other/a.ts'],
    ['/etc/passwd.txt'],
    ['/w/project2/a.ts'],
    ['/w/proj/../other/a.ts'],
  ])('%s outside the folder', (path) => {
    expect(resolveInWorkspace('/w/proj', path)).toBeNull();
  });

  it('a Windows folder takes either separator and any case', () => {
    expect(resolveInWorkspace('C:\\Proj', 'src/a.ts')).toBe('C:\\Proj\\src\\a.ts');
    expect(resolveInWorkspace('C:\\Proj', 'c:/proj/b.ts')).toBe('c:\\proj\\b.ts');
    expect(resolveInWorkspace('C:\\Proj', 'D:\\x\\b.ts')).toBeNull();
  });
});
