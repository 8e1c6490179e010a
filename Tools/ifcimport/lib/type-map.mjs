// IFC classes to the host's element types and the model element type their 3D model carries.
// Classes missing here but with body geometry import as objects counted as "Other".

// IFC class (upper case, as web-ifc names its type constants) -> host element type.
export const kClassMap = {
  IFCWALL: 'Wall',
  IFCWALLSTANDARDCASE: 'Wall',
  IFCWALLELEMENTEDCASE: 'Wall',
  IFCSLAB: 'Slab',
  IFCSLABSTANDARDCASE: 'Slab',
  IFCSLABELEMENTEDCASE: 'Slab',
  IFCROOF: 'Roof',
  IFCCOLUMN: 'Column',
  IFCCOLUMNSTANDARDCASE: 'Column',
  IFCBEAM: 'Beam',
  IFCBEAMSTANDARDCASE: 'Beam',
  IFCWINDOW: 'Window',
  IFCWINDOWSTANDARDCASE: 'Window',
  IFCDOOR: 'Door',
  IFCDOORSTANDARDCASE: 'Door',
  IFCCURTAINWALL: 'CurtainWall',
  IFCRAILING: 'Railing',
  IFCSTAIR: 'Stair',
  IFCSTAIRFLIGHT: 'Stair',
  IFCMEMBER: 'Object',
  IFCMEMBERSTANDARDCASE: 'Object',
  IFCPLATE: 'Object',
  IFCPLATESTANDARDCASE: 'Object',
  IFCCOVERING: 'Object',
  IFCFURNISHINGELEMENT: 'Object',
  IFCFURNITURE: 'Object',
  IFCSYSTEMFURNITUREELEMENT: 'Object',
  IFCBUILDINGELEMENTPROXY: 'Object',
  IFCSPACE: 'Zone',
  IFCOPENINGELEMENT: 'Opening',
  IFCOPENINGSTANDARDCASE: 'Opening',
  IFCSITE: 'Mesh',
};

// The host type of one entity: slabs that are roofs (predefined type ROOF) are roofs.
export function hostTypeOf(ifcClass, predefinedType) {
  const t = kClassMap[ifcClass];
  if (t === 'Slab' && predefinedType === 'ROOF') return 'Roof';
  return t ?? 'Object';
}

// The model element type of a host type's 3D model: the same name for every type used here.
export function modelTypeOf(hostType) {
  return hostType;
}

// The host's compound elements and the part types their IFC parts become, by the part's class.
// A part of any other whole (the glass and frame of a window, the slabs of a roof), or of a class
// not listed, is a piece of the whole's own 3D model.
const kPartTypes = {
  CurtainWall: {
    IFCPLATE: 'CurtainWallPanel',
    IFCPLATESTANDARDCASE: 'CurtainWallPanel',
    IFCWINDOW: 'CurtainWallPanel',
    IFCDOOR: 'CurtainWallPanel',
    IFCMEMBER: 'CurtainWallFrame',
    IFCMEMBERSTANDARDCASE: 'CurtainWallFrame',
  },
  Stair: {
    IFCSTAIRFLIGHT: 'Tread',
    IFCSLAB: 'Tread',
    IFCSLABSTANDARDCASE: 'Tread',
    IFCMEMBER: 'StairStructure',
    IFCMEMBERSTANDARDCASE: 'StairStructure',
    IFCBEAM: 'StairStructure',
  },
  Railing: {
    IFCMEMBER: 'RailingRail',
    IFCMEMBERSTANDARDCASE: 'RailingRail',
    IFCPLATE: 'RailingPanel',
    IFCPLATESTANDARDCASE: 'RailingPanel',
    IFCRAILING: 'RailingHandrail',
  },
  Beam: { IFCBEAM: 'BeamSegment', IFCBEAMSTANDARDCASE: 'BeamSegment' },
  Column: { IFCCOLUMN: 'ColumnSegment', IFCCOLUMNSTANDARDCASE: 'ColumnSegment' },
};
// The model element type of a part type, where its name differs.
const kPartModelTypes = { Tread: 'StairTread', Riser: 'StairRiser' };

// What a part of class `partClass` (upper case) is in a whole of host type `wholeType`: its part
// type (null: a piece of the whole's own model) and the model element type of its 3D model.
export function partOf(wholeType, partClass) {
  const partType = kPartTypes[wholeType]?.[partClass] ?? null;
  if (!partType) return { partType, modelType: modelTypeOf(wholeType) };
  return { partType, modelType: kPartModelTypes[partType] ?? partType };
}

// Elements not shown in the 3D window, as the host's 3D filter has them by default: an opening
// is a void, not a solid, and a zone's volume would hide the rooms it describes.
export function shownIn3D(hostType) {
  return hostType !== 'Opening' && hostType !== 'Zone';
}
