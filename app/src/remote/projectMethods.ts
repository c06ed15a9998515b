// The remote side's view of folders: the desk's projects, the open folder's loaded tree and its
// files. Every path leaves as a handle, and only handles given out here are taken back.

import { desk, projects, type WorkspaceTreeNode } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { baseName } from '../paths';
import { useDeskStore } from '../desk/deskStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { RemoteError, type RemoteContext } from './context';

export const LISTING_LIMIT = 500;

const me = () => useDeskStore.getState().me;

/** A project path compared the way the phone names it: without case and trailing slashes. */
const lookupKey = (path: string) => path.replace(/[\\/]+$/, '').toLowerCase();

async function windowHolding(ctx: RemoteContext, path: string): Promise<string | null> {
  if (path === ctx.root()) return me();
  try {
    return (await desk.where(path)) ?? null;
  } catch {
    return null;
  }
}

interface Known {
  path: string;
  name: string;
  lastOpened: number | null;
}

/** The open folder first, then the recent projects; each path once. */
async function knownProjects(ctx: RemoteContext): Promise<Known[]> {
  const out: Known[] = [];
  const root = ctx.root();
  if (root) out.push({ path: root, name: baseName(root), lastOpened: null });
  const recent = await projects.list().catch(() => []);
  for (const p of Array.isArray(recent) ? recent : []) {
    const found = out.find((k) => k.path === p.path);
    if (found) found.lastOpened = p.last_opened ?? null;
    else out.push({ path: p.path, name: p.name || baseName(p.path), lastOpened: p.last_opened });
  }
  return out;
}

export async function listProjects(ctx: RemoteContext) {
  const known = await knownProjects(ctx);
  const list = [];
  for (const k of known) {
    list.push({
      handle: ctx.handles.give('p', k.path),
      name: k.name,
      path: k.path,
      lastOpened: k.lastOpened,
      current: k.path === ctx.root(),
      window: await windowHolding(ctx, k.path),
    });
  }
  return { projects: list };
}

export async function lookupProject(ctx: RemoteContext, params: Record<string, unknown>) {
  if (typeof params.path !== 'string' || !params.path) throw new RemoteError('which folder?');
  const wanted = lookupKey(params.path);
  const found = (await knownProjects(ctx)).find((k) => lookupKey(k.path) === wanted);
  if (!found) throw new RemoteError('unknown: that folder is not a project this desk knows');
  return {
    handle: ctx.handles.give('p', found.path),
    path: found.path,
    name: found.name,
    window: await windowHolding(ctx, found.path),
  };
}

export async function openProject(ctx: RemoteContext, params: Record<string, unknown>) {
  const path = ctx.handles.resolve('p', params.project);
  if (!path) throw new RemoteError('that project is not one this desk offered');
  const handle = ctx.handles.give('p', path);
  const holder = await windowHolding(ctx, path);
  if (holder) return { path, handle, window: holder };
  if (params.where === 'new') {
    let opened: unknown;
    try {
      opened = await desk.openWindow(path, true);
    } catch (e) {
      throw new RemoteError(errorText(e) || 'the new desk window did not open');
    }
    const window = (opened as { window?: unknown } | null)?.window;
    if (typeof window !== 'string' || !window) {
      throw new RemoteError('the new desk window did not open');
    }
    return { path, handle, window };
  }
  await useWorkspaceStore.getState().openWorkspace(path);
  const opened = useWorkspaceStore.getState();
  if (opened.root !== path || opened.error) {
    throw new RemoteError(opened.error || 'the desk could not open that folder');
  }
  // The folder's change started a new set of handles; the phone gets the project's new one.
  return { path, handle: ctx.handles.give('p', path), window: me() };
}

function findNode(node: WorkspaceTreeNode | null, path: string): WorkspaceTreeNode | null {
  if (!node) return null;
  if (node.path === path) return node;
  if (!path.startsWith(`${node.path.replace(/\/+$/, '')}/`)) return null;
  for (const child of node.children ?? []) {
    const found = findNode(child, path);
    if (found) return found;
  }
  return null;
}

export function relativePath(root: string | null, path: string): string {
  if (!root) return path;
  const base = root.replace(/\/+$/, '');
  if (path === base) return '';
  return path.startsWith(`${base}/`) ? path.slice(base.length + 1) : path;
}

export async function treeChildren(ctx: RemoteContext, params: Record<string, unknown>) {
  const root = ctx.root();
  const workspace = useWorkspaceStore.getState();
  if (!root || !workspace.tree) throw new RemoteError('no folder is open on the desk');
  let path: string | null = workspace.tree.path;
  if (params.dir !== undefined && params.dir !== null) {
    path = ctx.handles.resolve('d', params.dir);
    if (!path) throw new RemoteError('that folder is not one this desk offered');
  }
  let node = findNode(workspace.tree, path);
  if (node?.truncated) {
    await workspace.loadSubtree(path).catch(() => undefined);
    node = findNode(useWorkspaceStore.getState().tree, path);
  }
  if (!node || !node.is_dir) throw new RemoteError('that folder is not in the loaded tree');
  const children = node.children ?? [];
  return {
    handle: ctx.handles.give('d', node.path),
    path: node.path,
    entries: children.slice(0, LISTING_LIMIT).map((child) => ({
      handle: ctx.handles.give(child.is_dir ? 'd' : 'f', child.path),
      name: child.name,
      rel: relativePath(root, child.path),
      dir: child.is_dir,
      truncated: child.truncated === true,
    })),
    omitted: Math.max(0, children.length - LISTING_LIMIT),
  };
}

export async function readOfferedFile(ctx: RemoteContext, params: Record<string, unknown>) {
  const path = ctx.handles.resolve('f', params.file);
  if (!path) throw new RemoteError('that file is not one this desk offered');
  const file = await ctx.readFile(path);
  return { path, rel: relativePath(ctx.root(), path), name: baseName(path), ...file };
}
