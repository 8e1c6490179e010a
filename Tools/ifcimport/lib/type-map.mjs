// IFC classes to the host's element types and the model element type their 3D model carries.
// Classes missing here but with body geometry import as objects counted as "Other".

// IFC class (upper case, as web-ifc names its type constants) -> host element type.
export const kClassMap = {
  IFCWALL: 'Wall', IFCWALLSTANDARDCASE: 'Wall', IFCWALLELEMENTEDCASE: 'Wall',
  IFCSLAB: 'Slab', IFCSLABSTANDARDCASE: 'Slab', IFCSLABELEMENTEDCASE: 'Slab',
  IFCROOF: 'Roof',
  IFCCOLUMN: 'Column', IFCCOLUMNSTANDARDCASE: 'Column',
  IFCBEAM: 'Beam', IFCBEAMSTANDARDCASE: 'Beam',
  IFCWINDOW: 'Window', IFCWINDOWSTANDARDCASE: 'Window',
  IFCDOOR: 'Door', IFCDOORSTANDARDCASE: 'Door',
  IFCCURTAINWALL: 'CurtainWall',
  IFCRAILING: 'Railing',
  IFCSTAIR: 'Stair', IFCSTAIRFLIGHT: 'Stair',
  IFCMEMBER: 'Object', IFCMEMBERSTANDARDCASE: 'Object',
  IFCPLATE: 'Object', IFCPLATESTANDARDCASE: 'Object',
  IFCCOVERING: 'Object',
  IFCFURNISHINGELEMENT: 'Object', IFCFURNITURE: 'Object', IFCSYSTEMFURNITUREELEMENT: 'Object',
  IFCBUILDINGELEMENTPROXY: 'Object',
  IFCSPACE: 'Zone',
  IFCOPENINGELEMENT: 'Opening', IFCOPENINGSTANDARDCASE: 'Opening',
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

// Elements not shown in the 3D window, as the host's 3D filter has them by default: an opening
// is a void, not a solid, and a zone's volume would hide the rooms it describes.
export function shownIn3D(hostType) {
  return hostType !== 'Opening' && hostType !== 'Zone';
}
