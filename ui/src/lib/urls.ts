// Addresses of the maker's web service: update checks, change log, download
// and documentation pages. The base address and the access token are settings
// (build-time values, overridable at run time); the token is never logged.
console.log('Loading module: urls.ts');

const env = ((import.meta as unknown as { env?: Record<string, string | undefined> }).env ?? {});

export const DEFAULT_SERVICE_BASE = 'https://www.orvane.app';
export const DEFAULT_SERVICE_TOKEN = 'blue-fox-runs';

export interface ServiceSettings {
  base: string;
  token: string;
}

let service: ServiceSettings = {
  base: env.VITE_ORVANE_SERVICE_BASE || DEFAULT_SERVICE_BASE,
  token: env.VITE_ORVANE_SERVICE_TOKEN || DEFAULT_SERVICE_TOKEN,
};

export function serviceSettings(): Readonly<ServiceSettings> {
  return service;
}

export function configureService(next: Partial<ServiceSettings>): void {
  service = {
    base: next.base ?? service.base,
    token: next.token ?? service.token,
  };
}

export type ServicePage =
  | 'latest'
  | 'latestBeta'
  | 'changelog'
  | 'download'
  | 'betaDownload'
  | 'documentation';

const PAGES: Record<ServicePage, { path: string; token: boolean }> = {
  latest: { path: '/latest.php', token: true },
  latestBeta: { path: '/latest_beta.php', token: true },
  changelog: { path: '/changelog.php', token: true },
  download: { path: '/download.php', token: false },
  betaDownload: { path: '/beta.php', token: false },
  documentation: { path: '/documentation.php', token: false },
};

export function serviceUrl(page: ServicePage): string {
  const p = PAGES[page];
  const url = `${service.base.replace(/\/+$/, '')}/orvan${p.path}`;
  return p.token ? `${url}?token=${encodeURIComponent(service.token)}` : url;
}

/** Removes the access token from a text (an error carrying a request URL). */
export function redactSecrets(text: string): string {
  let out = text.replace(/([?&]token=)[^&#\s"']*/gi, '$1[hidden]');
  const t = service.token;
  if (t) {
    out = out.split(t).join('[hidden]');
    const enc = encodeURIComponent(t);
    if (enc !== t) out = out.split(enc).join('[hidden]');
  }
  return out;
}

export const documentationUrl = (): string => serviceUrl('documentation');
export const downloadUrl = (beta: boolean): string => serviceUrl(beta ? 'betaDownload' : 'download');
