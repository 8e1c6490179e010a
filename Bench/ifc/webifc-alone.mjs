// The peer of the import benchmark: web-ifc's own part of the work on the same file (open the
// model, build every mesh of the products, spaces and openings, copy out their vertices and
// indices), without the mapping, storeys, styles and writing the import adds.
import fs from 'node:fs';
import * as WebIFC from 'web-ifc';

const api = new WebIFC.IfcAPI();
await api.Init(undefined, true);
api.SetLogLevel(WebIFC.LogLevel.LOG_LEVEL_OFF);
const model = api.OpenModel(new Uint8Array(fs.readFileSync(process.argv[2])));
let floats = 0;
const onMesh = (mesh) => {
  for (let i = 0; i < mesh.geometries.size(); ++i) {
    const g = mesh.geometries.get(i);
    const geo = api.GetGeometry(model, g.geometryExpressID);
    floats += api.GetVertexArray(geo.GetVertexData(), geo.GetVertexDataSize()).slice().length;
    floats += api.GetIndexArray(geo.GetIndexData(), geo.GetIndexDataSize()).slice().length;
    geo.delete();
  }
};
api.StreamAllMeshes(model, onMesh);
api.StreamAllMeshesWithTypes(model, [WebIFC.IFCSPACE, WebIFC.IFCOPENINGELEMENT], onMesh);
api.CloseModel(model);
if (floats === 0) process.exit(1);
