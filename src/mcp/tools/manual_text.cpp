/*
 * Holds the user manual as one compile-time string and hands out a view of it. The text is a raw
 * string literal, so its line breaks, quotes and backslashes reach the reader exactly as typed,
 * and it starts with the comment line because nothing stands between the opening delimiter and it.
 * Edits may use any characters except the closing sequence, a parenthesis followed by the
 * delimiter word and a quote, which would end the literal early. Headings of subsections stay
 * apart from section headings because their third character is a hash and not a space.
 */
#include "mcp/tools/manual.h"

namespace orvane::mcp {

namespace {

// Keep the shape: the comment line, the title line, then "## " sections (the
// documentation tool splits at them); subsections with "### ".
constexpr std::string_view kManual = R"manual(<!-- Generated from Orvane's online documentation for the assistant's help tool; regenerate it whenever the documentation changes. -->
# Orvane 2.0 User Manual

## Support

Questions about Orvane are answered on the support page of the Orvane website, which also collects quick answers to the questions asked most often.

To report a problem, choose **Help > Export Logs…**. Orvane packs its log files and a short description of your system into one ZIP file on your Desktop. Attach that file to your message and say what you did just before the problem appeared. The logs never contain the contents of your audio files.

## Tips & Best Practices

- **Run the first Deep search overnight.** A Deep search reads every audio file once. What it learns is saved, so later searches of unchanged files are quick.
- **Review one reason at a time.** The results filter shows each reason with its count; look through one reason, then the next, instead of scrolling through everything at once.
- **Keep Save to a copy on** until you have opened the copy in Soundminer and checked it. Your original database is then untouched.
- **Not every duplicate should go.** Sampler libraries and delivered shows often need their own copies of a file: add their folders to Always Safe.
- **Listen when unsure.** Select a row and press `Space` to hear it.

## Getting Started

Orvane finds duplicate records and cleanup candidates in Soundminer databases, or in folders of audio files, and picks the copy to keep in each group by your Keep Order.

**Back up first.** Orvane changes databases and can move files to the Trash; keep a backup of your databases and audio files before you process anything.

The workflow has four steps:

1. **Open** a database or a set of folders.
2. **Search**: pick a search in the Search window and run it.
3. **Review** the results. Checked rows will be removed or changed when you process; unchecked rows are kept as they are.
4. **Process** the checked rows in the Process window.

Hover over any control to see a tooltip that explains it.

## Installing

On macOS, open the disk image and drag Orvane to the Applications folder. Orvane runs natively on Apple Silicon and Intel Macs with macOS 12 or later.

On Windows, run the installer. Orvane needs 64-bit Windows 10 or later.

On Linux, install the package for your distribution or build Orvane from its sources; it needs GTK 3 and WebKitGTK.

## Upgrading from 1.x

- The first Deep search after the upgrade reads every file again: version 2 uses newer algorithms, and the data version 1 saved cannot be reused.
- Orvane 1.x added columns to Soundminer databases that can cause problems in Soundminer. When Orvane finds them it offers to remove them; accept the offer.
- Searches now run one at a time. Pick the search in the Search window instead of switching checks on and off.

## Opening a Database

Choose **File > Open Database or Folders** (`Ctrl+O`) and pick a Soundminer database (a `.sqlite` file) or one or more folders of audio files. **Open Recent** (`Ctrl+Shift+O`) lists the sources you opened last.

A folder search works like a database search with two differences: only the details that can be read from the files themselves are known (path, name, duration, channels, bit depth, sample rate, description and the recording date of WAV files), and processing never changes a database.

**Reveal Database Folder** (`Shift+Ctrl+R`) shows Soundminer's Databases folder. Databases on a server are recognised, and will be supported in a later version.

## Searching

The Search window offers six searches, also reachable with `Ctrl+1` to `Ctrl+6`: Duplicates, Similarity, Cleanup, Deep Clean, Metadata and Compare. Run the search with the Search button; Cancel stops it and keeps nothing.

### Duplicates

**Basic** groups records whose match-criteria columns are equal. **Common Duplicate Suffixes** also matches names such as `Door.1.wav`, `Door copy.wav` or `Door-01.wav`; **AudioSuite Tags** also matches copies processed in Pro Tools, whose names carry an AudioSuite tag.

**Deep** reads the audio: **Exact** finds identical audio; **Similar** finds the same sound in another encoding, sample rate or level, **Fast** (95% alike or closer) or **Careful** (also heavily processed copies, 80 to 90% alike); **Subset** finds clips contained in longer files.

### Cleanup

The Basic checks: missing files, files on drives that are not connected, files shorter or longer than a duration, and names containing your tags.

Deep Clean reads the audio: **Dual Mono** finds stereo files whose two channels are the same; **Dead Air** finds files with nothing louder than −60 dB by default; **Trim** finds silence to trim at the ends, leaving 0.5 s of padding, and with **Gaps** also between sounds; **Downsample** finds files above 48 kHz with nothing above what a lower rate holds, using a −80 dB threshold.

### Compare

Compare marks records that are also in another database or set of folders, or records missing from it.

### Speed

Basic searches take seconds even for a million records. Deep searches read each file once and save what they learn, so a second search of unchanged files reads nothing.

## Matching

The match criteria are the columns that must be equal for two records to count as duplicates in a Basic Duplicates search and in Compare. The default is Filename + Channels + Duration. **Ignore file type** lets `Door.wav` and `Door.aif` match. Change the criteria in Preferences; search again to use them.

## Keep Order

The Keep Order decides which copy of a group is kept. Its rules apply from top to bottom: the first rule that tells two copies apart decides.

Before the rules, a copy flagged by another check loses, then a numbered or renamed copy, then an AudioSuite copy.

Each rule names a column and an operator:

- **Largest** and **Smallest** prefer the largest or smallest value (numbers, dates, durations).
- **Contains**, **Does not contain**, **Is** and **Is not** compare with a text, ignoring case.
- **Is empty** and **Is not empty** prefer copies without or with a value.
- **Interleaved** and **Split mono** (Channels only) prefer an interleaved file over a split set, or the other way round.

The default rules prefer the best quality (higher sample rate and bit depth), the fullest metadata, mid-side recordings over their L/R versions, and finally the earliest ScannedDate, because curated databases are built by scanning the keepers first. Rules that decide nothing in one search are safety nets for others: keep them.

## Reviewing Results

Results come in groups with the kept file first. Checked rows will be removed or changed when you process. The **Why** column tells why each row is kept or marked.

### Filter

The filter above the results shows Relevant, All, Keep and Remove, then each reason with its count. Pick one to review it on its own.

### Selecting and checking

Click a row to select it; `Shift` and `Ctrl` extend the selection. `C` checks the selected rows, `U` unchecks them, `T` toggles them, `S` adds them to Always Safe, `I` inverts the selection and `Backspace` unchecks them.

### Right-click a row

Reveal the file, add it to Always Safe, or add the selected files (up to 1,000) to Soundminer's RAM database.

### Saving results

Results can be saved and opened again later, as long as the database has not changed.

## Waveform & Playback

The waveform of the last row you clicked is shown below the results. Press `Space` to play it, click in the waveform to start from there, and press `Space` again to stop. Silence that Trim would cut is shaded. **Show Waveform** and **Show Play Column** in the View menu switch these on and off.

## Processing

Open the Process window (`~`) to review what will happen, choose the options and confirm.

### The database

**Save to a copy** writes the result to a copy named with "_thinned" and opens it; your database stays as it was. **Change this database** removes the records from the open database itself.

### Audio files of removed records

**Keep** leaves them where they are, **Archive** moves them to a folder you choose, **Trash** moves them to the Trash and **Delete** removes them. A file that another remaining record still uses is always kept.

### Dual mono, trimmed and downsampled files

Kept files can be converted: dual-mono files become mono, silence is trimmed, and over-sampled files are downsampled. The new file is written beside the original and then replaces it, and the database rows are updated to match.

## Split Files

Multi-mono sets (`Name.L.wav`, `Name.R.wav`, and `.C`, `.LFE`, `.Ls`, `.Rs` …) are treated as one record in every search and every processing step: they are kept, removed and converted together.

## Metadata

The Metadata search finds records whose field contains a text, in one field at a time; **Case sensitive** makes the match exact. Enter the replacement and review the preview. **Mark dirty** flags the changed records for Soundminer. Changes are written directly to the database when you confirm.

## Always Safe

Folders and files on the Always Safe list are left out of every search, so nothing in them is ever marked or processed. Soundminer playlists can be protected the same way. Add rows with `S` or by right-clicking them in the results; edit the list in Preferences.

## Smart Offline Support

A **missing** file is gone from a connected drive; an **offline** file is on a drive that is not connected. Missing files are marked by the Missing Files check. Offline files cannot be checked, so they are kept: after a search Orvane asks whether to mark them, which is right only when the drive is gone for good.

## Saved Audio Data

Deep searches save what they learn about each file (fingerprints, checksums, levels, dual-mono results) in `orvan.sqlite`. A file is read again only when its size or modification time changes. The Saved Audio Data page in Preferences shows where the data is stored and lets you move it, export it, import it, prune the entries of files that are gone, and reset it.

## AI Assistant

An AI assistant such as Claude can drive Orvane: open databases, run searches, read results and suggest a Keep Order. Connect it with **Help > Connect AI Assistant…**.

The assistant talks to Orvane on this computer only. Changes to your settings, such as a new Keep Order, are shown to you first and happen only when you click Save. Processing stays yours: the assistant can open the Process window but only your click processes anything.

Soundminer accepts one assistant connection at a time; when Orvane sets up the Soundminer connector, Orvane and the assistant share it.

## Preferences & Appearance

Preferences has eight pages: General, Search, Keep Order, Matching, Always Safe, Saved Audio Data, Colors and Hotkeys. Presets save and restore a set of search settings. Colors offers 28 themes and your own schemes. The text size can be made larger or smaller from the View menu.

## Keyboard Shortcuts

- `Ctrl+O` Open Database or Folders; `Ctrl+Shift+O` Open Recent
- `Ctrl+1` to `Ctrl+6` choose a search; `Ctrl+F` opens the Search window
- `C` check, `U` uncheck, `T` toggle, `S` Always Safe, `I` invert selection
- `Space` play or stop; `~` Process window; `Ctrl+,` Preferences
- Click selects a row, `Shift`+click selects a range, `Ctrl`+click adds a row
- Change any shortcut in Preferences > Hotkeys; Reset All restores the defaults.
)manual";

}  // namespace

// The view points into static storage, so it stays valid for the whole run, needs no freeing and
// can be read from several threads at once. Its length was measured up to the first null character
// when the constant was built, so a null inside the text would cut the manual short there. The
// length is in bytes: characters such as the dashes and the ellipsis take more than one in UTF-8,
// so code that cuts the text should do so at line breaks or other ASCII characters.
std::string_view manual_text() { return kManual; }

}  // namespace orvane::mcp
