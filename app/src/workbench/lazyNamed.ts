import { lazy, type ComponentType, type LazyExoticComponent } from 'react';

// Any props: each caller's component keeps its own, which React.lazy passes through.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyComponent = ComponentType<any>;

/**
 * The component exported as `name` by the module `load` brings, loaded the first time it renders
 * (under a Suspense boundary): its module stays out of the page until a view needs it.
 */
export function lazyNamed<K extends string, M extends Record<K, AnyComponent>>(
  load: () => Promise<M>,
  name: K,
): LazyExoticComponent<M[K]> {
  return lazy(() => load().then((m) => ({ default: m[name] })));
}
