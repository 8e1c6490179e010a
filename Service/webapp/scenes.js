// The page's view of what the add-on delivered: the newest stored scene (the beauty image with its
// mask as an overlay) after an extraction, and the newest model (three.js) after a send. Images
// and the model are fetched with the signed-in user's bearer token. three.js loads with the
// first model only, so the page is ready without it.

const $ = (id) => document.getElementById(id);

function token() {
  const s = window.getFirebaseToken && window.getFirebaseToken();
  return s ? JSON.parse(s).token : null;
}

async function authorized(path) {
  const t = token();
  if (!t) throw new Error('not signed in');
  const r = await fetch(path, { headers: { Authorization: 'Bearer ' + t }, cache: 'no-store' });
  if (!r.ok) throw new Error(path + ': HTTP ' + r.status);
  return r;
}

async function imageUrl(path) {
  return URL.createObjectURL(await (await authorized(path)).blob());
}

async function showScene() {
  const list = (await (await authorized('/extractions')).json()).extractions || [];
  if (!list.length) return;
  const scene = list[list.length - 1];
  $('model-canvas').hidden = true;
  const beauty = $('beauty-img');
  beauty.src = await imageUrl(scene.viewport.url);
  beauty.hidden = false;
  const mask = $('mask-img');
  if (scene.mask) {
    mask.src = await imageUrl(scene.mask.url);
    mask.hidden = !$('show-mask').checked;
  } else {
    mask.removeAttribute('src');
    mask.hidden = true;
  }
  $('scene-name').textContent = scene.metadata.viewName + (scene.mask ? ' (with mask)' : '');
  $('view').setAttribute('data-scene', scene.extraction_id);
}

async function showModel() {
  const THREE = await import('three');
  const { GLTFLoader } = await import('three/addons/loaders/GLTFLoader.js');
  const bytes = await (await authorized('/models/latest.glb')).arrayBuffer();
  const canvas = $('model-canvas');
  $('beauty-img').hidden = true;
  $('mask-img').hidden = true;
  canvas.hidden = false;
  const w = canvas.clientWidth || 400,
    h = canvas.clientHeight || 220;
  const renderer = new THREE.WebGLRenderer({
    canvas,
    antialias: true,
    preserveDrawingBuffer: true,
  });
  renderer.setSize(w, h, false);
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0xf6f6f6);
  scene.add(new THREE.HemisphereLight(0xffffff, 0x667788, 2.2));
  const sun = new THREE.DirectionalLight(0xffffff, 1.5);
  sun.position.set(1, 2, 1.5);
  scene.add(sun);
  const gltf = await new GLTFLoader().parseAsync(bytes, '');
  scene.add(gltf.scene);
  const box = new THREE.Box3().setFromObject(gltf.scene);
  const size = box.getSize(new THREE.Vector3()).length() || 1;
  const centre = box.getCenter(new THREE.Vector3());
  const camera = new THREE.PerspectiveCamera(40, w / h, size / 100, size * 10);
  camera.position.copy(centre).add(new THREE.Vector3(0.8, 0.5, 1).multiplyScalar(size * 0.9));
  camera.lookAt(centre);
  renderer.render(scene, camera);
  $('scene-name').textContent = 'model: ' + gltf.scene.children.length + ' node(s)';
  $('view').setAttribute('data-model', 'shown');
}

window.__vfShowLatest = function (kind) {
  (kind === 'model' ? showModel() : showScene()).catch(function (e) {
    $('scene-name').textContent = String(e.message || e);
  });
};
