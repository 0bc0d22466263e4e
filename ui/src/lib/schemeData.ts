// The built-in colour schemes and the colour variables they set; plain data
// shared by the colour, scheme, preference and preset modules.
import type { ColorMap } from './types';
console.log('Loading module: schemeData.ts');

export const colorKeys = ['primaryBg', 'secondaryBg', 'textColor', 'topbarColor', 'accentColor', 'hoverColor', 'warningColor', 'warningHover', 'inactiveColor'] as const;

export const colorLabels: Record<string, string> = {
  primaryBg: 'Primary Background',
  secondaryBg: 'Secondary Background',
  textColor: 'Text Color',
  topbarColor: 'Topbar Color',
  accentColor: 'Accent Color',
  hoverColor: 'Hover Color',
  warningColor: 'Warning Color',
  warningHover: 'Warning Hover Color',
  inactiveColor: 'Inactive Color',
};

export interface ColorScheme {
  name: string;
  colors: ColorMap;
}

function scheme(name: string, v: string[]): ColorScheme {
  const colors: ColorMap = {};
  colorKeys.forEach((k, i) => (colors[k] = v[i]));
  return { name, colors };
}

export const builtInSchemes: readonly ColorScheme[] = [
  scheme('Default', ['#0E1013', '#1B1E23', '#E8EAF0', '#0B0D10', '#FFC629', '#FFD966', '#C62828', '#E5484D', '#8B93A1']),
  scheme('Classic (v1)', ['#2e3a47', '#1f2731', '#ffffff', '#FFB81C', '#f0a500', '#ffcc00', '#b91c1c', '#ff4013', '#888888']),
  scheme('Light Mode', ['#ffffff', '#eef0f3', '#1f2933', '#dde1e7', '#2563eb', '#1d4ed8', '#dc2626', '#c2410c', '#6b7280']),
  scheme('Terminal', ['#000000', '#000000', '#00f900', '#000000', '#00f900', '#7aff7a', '#000000', '#f90000', '#7a7a7a']),
  scheme('Twilight', ['#2B3A67', '#3F4B83', '#E5E9FF', '#222E55', '#FFC145', '#FF8C82', '#FF6B6B', '#FF9E7A', '#9ca7bc']),
  scheme('Dracula', ['#282a36', '#343746', '#f8f8f2', '#44475a', '#bd93f9', '#ff79c6', '#ff5555', '#ffb86c', '#6272a4']),
  scheme('Nord', ['#2e3440', '#3b4252', '#eceff4', '#434c5e', '#88c0d0', '#8fbcbb', '#bf616a', '#d08770', '#7b88a1']),
  scheme('One Dark', ['#282c34', '#2c313a', '#abb2bf', '#3e4451', '#61afef', '#56b6c2', '#e06c75', '#d19a66', '#7f848e']),
  scheme('Tokyo Night', ['#1a1b26', '#24283b', '#c0caf5', '#16161e', '#9ece6a', '#73daca', '#f7768e', '#ff9e64', '#737aa2']),
  scheme('Catppuccin Mocha', ['#1e1e2e', '#313244', '#cdd6f4', '#cba6f7', '#89b4fa', '#a6e3a1', '#f38ba8', '#fab387', '#7f849c']),
  scheme('Everforest', ['#2d353b', '#425047', '#d3c6aa', '#a7c080', '#a7c080', '#83c092', '#e67e80', '#e69875', '#859289']),
  scheme('Rosé Pine', ['#191724', '#26233a', '#e0def4', '#eb6f92', '#ebbcba', '#c4a7e7', '#eb6f92', '#f6c177', '#908caa']),
  scheme('Espresso', ['#1c1410', '#2b201a', '#ede0d4', '#3b2a21', '#d4a373', '#e9c46a', '#c0392b', '#e76f51', '#9c8576']),
  scheme('Monokai Pro', ['#2d2a2e', '#403e41', '#fcfcfa', '#221f22', '#ffd866', '#a9dc76', '#ff6188', '#fc9867', '#939293']),
  scheme('Gruvbox', ['#282828', '#3c3836', '#ebdbb2', '#1d2021', '#fe8019', '#fabd2f', '#cc241d', '#fb4934', '#a89984']),
  scheme('LCARS', ['#000000', '#1b1b1b', '#FFCC33', '#FF9966', '#CC6699', '#6699CC', '#FF6666', '#CC3333', '#9999CC']),
  scheme('Nostromo', ['#050805', '#0f1a11', '#a8f0b0', '#2fd46a', '#ffb000', '#ffd24d', '#ff3b30', '#ff7a45', '#5f8f68']),
  scheme('Neon Grid', ['#02060c', '#08141f', '#d8f6ff', '#06121c', '#00e5ff', '#7df9ff', '#ff6a00', '#ffa040', '#4f7f99']),
  scheme('Neon Noir', ['#0b1416', '#13232a', '#e6f1f2', '#0a2a30', '#ff2e88', '#ffb347', '#ff3d3d', '#ff8a3d', '#6f8f95']),
  scheme('Synthwave', ['#1a1033', '#2a1b4d', '#f4e9ff', '#ff2a8a', '#36f9f6', '#fede5d', '#fe4450', '#ff8b39', '#8a7fb3']),
  scheme('Handheld', ['#b0ca4e', '#9cb937', '#0f380f', '#306230', '#306230', '#0f380f', '#a3262e', '#8a1c22', '#4a6424']),
  scheme('Retro 64', ['#2e2c9b', '#3b39b4', '#c3c1ff', '#706deb', '#edf171', '#75cec8', '#c46c71', '#ff9e9a', '#8f8de0']),
  scheme('Wasteland Amber', ['#0d0700', '#1a0f02', '#ffb000', '#2b1a00', '#ffcc33', '#ffe08a', '#ff5500', '#ff7a33', '#8a6420']),
  scheme('VU Meter', ['#f3ead2', '#e8dcbc', '#1a1a1a', '#2b2b2b', '#c62828', '#8e0f20', '#e08a00', '#b35c00', '#7a7058']),
  scheme('Console', ['#2f3a44', '#3b4854', '#efe6d2', '#1c2228', '#f0a830', '#6fa8dc', '#c8382c', '#ff6b5a', '#8e9aa6']),
  scheme('Tape Deck', ['#2a1f19', '#3a2c24', '#ece3d9', '#9aa0a6', '#e53935', '#ff7961', '#ff8f00', '#ffb74d', '#9c8b7d']),
  scheme('Eggplant', ['#1a0a53', '#2c1376', '#cce8b5', '#96d35f', '#96d35f', '#00f900', '#be38f3', '#e392fe', '#6d8b52']),
  scheme('Native Instruments', ['#282c34', '#30343c', '#ebebeb', '#1b1e23', '#ff9300', '#ffb340', '#d9480f', '#ff6b4a', '#8f949c']),
];

export function builtInColors(name: string): ColorMap {
  const s = builtInSchemes.find((x) => x.name === name);
  return { ...(s ? s.colors : builtInSchemes[0].colors) };
}

export const defaultColors = (): ColorMap => builtInColors('Default');
