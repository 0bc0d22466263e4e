// Default lists of the preferences: AudioSuite tags and record columns.
console.log('Loading module: defaultLists.ts');

export const defaultTags: readonly string[] = [
  '-1eqa_', '-6030_', '-7eqa_', '-A2sA_', '-A44m_', '-A44s_', '-Alt7S_', '-ASMA_', '-AVrP_',
  '-AVrT_', '-AVSt_', '-Altvrb8_', '-DUPL_', '-DVerb_', '-GAIN_', '-Gain_', '-M2DN_', '-NORM_',
  '-NYCT_', '-PiSh_', '-PnT2_', '-PnTPro_', '-ProQ2_', '-PSh_', '-RVRS_', '-RX7Cnct_', '-spce_',
  '-TCEX_', '-TiSh_', '-TmShft_', '-VariFi_', '-VlhllVV_', '-VSPD_', '-VitmnMn_', '-VtmnStr_',
  '-X2mA_', '-X2sA_', '-XForm_', '-Z2N5_', '-Z2S5_', '-Z4n2_', '-ZXN5_',
];

export const defaultColumns: readonly string[] = [
  'AudioFileType', 'AuditionLevel', 'BWDate', 'BWDescription', 'BWOriginator', 'BWOriginatorRef',
  'BWTime', 'BWTimeStamp', 'BitDepth', 'Brightness', 'CatID', 'Category', 'CategoryFull',
  'Category_en', 'ChannelLayout', 'Channels', 'CreationDate', 'Description', 'Description_en',
  'Designer', 'DesignerInitials', 'Duration', 'EntryDate', 'Era', 'FXName', 'FilePath', 'Filename',
  'GPSAlt', 'GPSLat', 'GPSLon', 'Index', 'Keywords', 'LibrarianOnly', 'Library', 'Location',
  'LongID', 'Manufacturer', 'MicPerspective', 'Microphone', 'ModificationDate', 'Notes',
  'OpenTier', 'Pathname', 'Popularity', 'Rating', 'RecMedium', 'RecType', 'ReleaseDate',
  'SampleRate', 'ScannedDate', 'Scene', 'ShortID', 'Show', 'ShowCategory', 'ShowDescription',
  'ShowFXName', 'ShowFilename', 'ShowLongID', 'ShowNotes', 'ShowSubCategory', 'SoundDesignerOnly',
  'Source', 'SubCategory', 'SubCategory_en', 'Take', 'Tape', 'TotalFrames', 'TouchedDate', 'Track',
  'TrackTitle', 'URL', 'Ultrasonics', 'UserCategory', 'UserComments', 'VendorCategory', 'Volume',
  'ixmlCurrentSpeed', 'ixmlFileUID', 'ixmlMasterSpeed', 'ixmlNote', 'ixmlOriginalFilename',
  'ixmlParentFilename', 'ixmlParentUID', 'ixmlProject', 'ixmlSpeedNote', 'ixmlTimeCodeFlag',
  'ixmlTimeCodeRate', 'ixmlTrackLayout', 'recid',
];
