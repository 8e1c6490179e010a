// The default 3D view of an imported building: a perspective camera from the south-west, a
// little above the horizon, far enough that the building's bounding sphere fills most of the
// window (as the host frames a model it opens). The building is what its walls, roofs and curtain
// walls span; without any, every element shown in 3D.
const kDeg = Math.PI / 180;
const kWindow = [1600, 1000];
const kAzimuth = -125 * kDeg; // from the target to the camera, counter-clockwise from +x
const kElevation = 22 * kDeg;
const kViewCone = 60;
const kFill = 0.85;

function bounds(elements, keep) {
  const lo = [Infinity, Infinity, Infinity],
    hi = [-Infinity, -Infinity, -Infinity];
  for (const e of elements) {
    if (!keep(e)) continue;
    const P = e.body.positions;
    // Only corners of triangles count: left-out degenerate triangles keep their vertices.
    for (const v of e.body.triangles)
      for (let k = 0; k < 3; ++k) {
        lo[k] = Math.min(lo[k], P[3 * v + k]);
        hi[k] = Math.max(hi[k], P[3 * v + k]);
      }
  }
  return lo[0] <= hi[0] ? { lo, hi } : null;
}

export function defaultView(elements) {
  const anchors = new Set(['Wall', 'Roof', 'CurtainWall']);
  const hidden = new Set(['Zone', 'Opening', 'Mesh']);
  const box = bounds(elements, (e) => anchors.has(e.hostType)) ??
    bounds(elements, (e) => !hidden.has(e.hostType)) ?? { lo: [-5, -5, 0], hi: [5, 5, 5] };
  const centre = [0, 1, 2].map((k) => (box.lo[k] + box.hi[k]) / 2);
  const radius = Math.max(0.5, Math.hypot(...[0, 1, 2].map((k) => box.hi[k] - box.lo[k])) / 2);
  // The half-angle of the window's smaller extent, of which the sphere fills kFill.
  const tanHalf = Math.tan((kViewCone * kDeg) / 2) * Math.min(1, kWindow[1] / kWindow[0]);
  const distance = radius / Math.sin(Math.atan(tanHalf * kFill));
  const camera = [
    centre[0] + distance * Math.cos(kElevation) * Math.cos(kAzimuth),
    centre[1] + distance * Math.cos(kElevation) * Math.sin(kAzimuth),
    centre[2] + distance * Math.sin(kElevation),
  ];
  const [h, v] = kWindow;
  return {
    window: { size: kWindow, zoom: [h / 2, h / 2, h / 2, -v / 2] }, // the cone across the width
    projection: { perspective: true, camera, target: centre, viewCone: kViewCone, roll: 0 },
  };
}
