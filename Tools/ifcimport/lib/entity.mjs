// Reading web-ifc's entities: errors that name the entity, and text attributes.

// An error that names the entity it is about.
export function entityError(id, ifcClass, what) {
  return new Error(`#${id} ${ifcClass}: ${what}`);
}

// A text attribute's string; anything else (a list, a number, nothing) is no text.
export function textOf(attribute) {
  return typeof attribute?.value === 'string' ? attribute.value : '';
}
