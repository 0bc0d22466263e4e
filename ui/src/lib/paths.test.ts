// A record's full path is read without the bridge: the platform answer it
// joins by is asked of the shell only when first needed.
import { describe, expect, it, vi } from 'vitest';

describe('record paths', () => {
  it('join without loading the bridge, and by the shell’s platform once asked', async () => {
    vi.resetModules();
    const loaded: string[] = [];
    vi.spyOn(console, 'log').mockImplementation((...a: unknown[]) => void loaded.push(String(a[0])));
    const { fullPath } = await import('./paths');
    expect(fullPath({ path: 'C:\\Sounds\\Doors', filename: 'Slam.wav' }, false)).toBe('C:\\Sounds\\Doors\\Slam.wav');
    expect(fullPath({ path: '/Volumes/Library/Doors', filename: 'Slam.wav' }, false)).toBe('/Volumes/Library/Doors/Slam.wav');
    expect(loaded).toContain('Loading module: paths.ts');
    expect(loaded).not.toContain('Loading module: bridge.ts');

    const { installFakeBridge } = await import('./test-support/fakeBridge');
    const { isMac } = await import('./platform');
    const fake = installFakeBridge();
    fake.on('plugin:os|platform', () => 'linux');
    expect(await isMac()).toBe(false);
    expect(fake.calls.filter((c) => c.cmd === 'plugin:os|platform')).toHaveLength(1);
    // Away from macOS a Windows folder joins with a backslash.
    expect(fullPath({ path: 'D:\\Rain', filename: 'Light.wav' })).toBe('D:\\Rain\\Light.wav');
  });
});
