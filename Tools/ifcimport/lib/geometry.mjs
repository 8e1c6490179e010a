// One element's body: web-ifc's placed geometries moved into world coordinates, one polygon per
// placed geometry (its material), each triangle a convex part with a normal at every corner.
// web-ifc places geometry Y up (x, z, -y of the file); the project is Z up as IFC is, so every
// point and normal (x, y, z) it gives is stored as (x, -z, y).

export function newBody() {
  return { positions: [], normals: [], triangles: [], polygons: [] };
}

// The inverse transpose of the 3x3 part of a column-major 4x4 matrix (row by row), and its
// determinant: normals turn with it, so they stay square to faces the matrix shears or scales.
function normalMatrix(m) {
  const a = [m[0], m[4], m[8], m[1], m[5], m[9], m[2], m[6], m[10]]; // rows
  const c = [
    a[4] * a[8] - a[5] * a[7],
    a[5] * a[6] - a[3] * a[8],
    a[3] * a[7] - a[4] * a[6],
    a[2] * a[7] - a[1] * a[8],
    a[0] * a[8] - a[2] * a[6],
    a[1] * a[6] - a[0] * a[7],
    a[1] * a[5] - a[2] * a[4],
    a[2] * a[3] - a[0] * a[5],
    a[0] * a[4] - a[1] * a[3],
  ]; // cofactors: the inverse transpose times the determinant
  const det = a[0] * c[0] + a[1] * c[1] + a[2] * c[2];
  return { n: c.map((x) => x / det), det };
}

// verts: x, y, z, nx, ny, nz per vertex; index: three vertices per triangle; matrix: 16 numbers,
// column-major. Degenerate and non-finite triangles are left out and counted in stats.
export function addPlacedGeometry(body, verts, index, matrix, material, stats) {
  const { n, det } = normalMatrix(matrix);
  if (!Number.isFinite(det) || det === 0) {
    stats.degenerate += index.length / 3;
    return;
  }
  const base = body.positions.length / 3;
  placeVertices(body, verts, matrix, n);
  const first = body.triangles.length / 3;
  const flip = det < 0; // a mirroring placement turns the faces inside out
  for (let t = 0; t + 2 < index.length; t += 3)
    addTriangle(
      body,
      base + index[t],
      base + index[flip ? t + 2 : t + 1],
      base + index[flip ? t + 1 : t + 2],
      stats,
    );
  const triangles = body.triangles.length / 3 - first;
  if (triangles > 0) body.polygons.push({ material, firstTriangle: first, triangles });
}

function placeVertices(body, verts, m, n) {
  const P = body.positions,
    N = body.normals;
  for (let v = 0; v < verts.length / 6; ++v) {
    const x = verts[6 * v],
      y = verts[6 * v + 1],
      z = verts[6 * v + 2];
    P.push(
      m[0] * x + m[4] * y + m[8] * z + m[12],
      -(m[2] * x + m[6] * y + m[10] * z + m[14]),
      m[1] * x + m[5] * y + m[9] * z + m[13],
    );
    const a = verts[6 * v + 3],
      b = verts[6 * v + 4],
      c = verts[6 * v + 5];
    let nx = n[0] * a + n[1] * b + n[2] * c,
      ny = n[3] * a + n[4] * b + n[5] * c,
      nz = n[6] * a + n[7] * b + n[8] * c;
    const len = Math.hypot(nx, ny, nz);
    if (len > 0 && Number.isFinite(len)) ((nx /= len), (ny /= len), (nz /= len));
    else ((nx = 0), (ny = 0), (nz = 1));
    N.push(nx, -nz, ny);
  }
}

// web-ifc's corner order is the one to trust: it gives every solid a positive volume, while some
// of its normals (the sides of some extrusions) point into the solid. A corner whose normal
// points behind its triangle gets a vertex of its own with the triangle's normal.
function addTriangle(body, i0, i1, i2, stats) {
  const P = body.positions,
    N = body.normals;
  const ax = P[3 * i1] - P[3 * i0],
    ay = P[3 * i1 + 1] - P[3 * i0 + 1],
    az = P[3 * i1 + 2] - P[3 * i0 + 2];
  const bx = P[3 * i2] - P[3 * i0],
    by = P[3 * i2 + 1] - P[3 * i0 + 1],
    bz = P[3 * i2 + 2] - P[3 * i0 + 2];
  const cx = ay * bz - az * by,
    cy = az * bx - ax * bz,
    cz = ax * by - ay * bx;
  const area2 = cx * cx + cy * cy + cz * cz;
  if (!Number.isFinite(area2)) {
    ++stats.nonFinite;
    return;
  }
  if (area2 === 0) {
    ++stats.degenerate;
    return;
  }
  const len = Math.sqrt(area2);
  const corner = (v) => {
    if (N[3 * v] * cx + N[3 * v + 1] * cy + N[3 * v + 2] * cz >= 0) return v;
    ++stats.normalsTurned;
    P.push(P[3 * v], P[3 * v + 1], P[3 * v + 2]);
    N.push(cx / len, cy / len, cz / len);
    return P.length / 3 - 1;
  };
  body.triangles.push(corner(i0), corner(i1), corner(i2));
}

export function triangleCount(body) {
  return body.triangles.length / 3;
}
