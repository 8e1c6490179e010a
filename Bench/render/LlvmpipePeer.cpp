#include "LlvmpipePeer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/osmesa.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace bench {

namespace {

using vfsim::Vec3;

double Dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 Normalised(const Vec3& v) {
    const double l = std::sqrt(Dot(v, v));
    return l > 0.0 ? Vec3{v[0] / l, v[1] / l, v[2] / l} : Vec3{0.0, 0.0, 0.0};
}

// The simulated renderer's camera (its own frame), light and byte rounding, so that the peer
// draws the same colours: a convex part's shade is ambient plus diffuse of the fixed light on its
// normal turned towards the eye.
struct Camera {
    Vec3 eye, right, up, fwd;
    double invTan = 1.0;
};

bool MakeCamera(const vfsim::Projection& p, Camera* c) {
    vfsim::CameraFrame f;
    if (!p.isPersp || !vfsim::CameraFrameOf(p, &f)) return false;
    c->eye = f.eye;
    c->right = f.right;
    c->up = f.up;
    c->fwd = f.fwd;
    c->invTan = 1.0 / std::tan(p.persp.viewCone / 2.0);
    return true;
}

uint8_t Byte(double v) {
    return static_cast<uint8_t>(v <= 0.0 ? 0 : v >= 255.0 ? 255 : static_cast<int>(v + 0.5));
}

void AddBody(const vfsim::RenderInput& in, const Camera& cam, const vfsim::Body& b, PeerMesh* m,
             double* nearest, double* farthest) {
    const Vec3 light = Normalised({0.35, -0.55, 0.76});
    const auto& materials = in.project->ModelMaterials();
    for (UInt32 p = 0; p < b.PolygonCount(); ++p) {
        double r = 0.5, g = 0.5, bl = 0.5;
        const UInt32 material = b.polygons[p].material;
        if (material >= 1 && material <= materials.size()) {
            const vfsim::Rgb& s = materials[material - 1].surface;
            r = s.r, g = s.g, bl = s.b;
        }
        for (UInt32 k = b.polygons[p].firstConvex; k < b.polygons[p + 1].firstConvex; ++k) {
            const UInt32 first = b.convexStart[k], end = b.convexStart[k + 1];
            if (end - first < 3) continue;
            Vec3 n{0, 0, 0};
            Vec3 prev = b.Position(b.corners[end - 1].vertex);
            for (UInt32 i = first; i < end; ++i) {
                const Vec3 cur = b.Position(b.corners[i].vertex);
                n[0] += (prev[1] - cur[1]) * (prev[2] + cur[2]);
                n[1] += (prev[2] - cur[2]) * (prev[0] + cur[0]);
                n[2] += (prev[0] - cur[0]) * (prev[1] + cur[1]);
                prev = cur;
            }
            n = Normalised(n);
            const Vec3 at = b.Position(b.corners[first].vertex);
            const Vec3 toEye{cam.eye[0] - at[0], cam.eye[1] - at[1], cam.eye[2] - at[2]};
            if (Dot(n, toEye) < 0.0) n = {-n[0], -n[1], -n[2]};
            const double k255 = (0.42 + 0.58 * std::max(0.0, Dot(n, light))) * 255.0;
            const uint8_t colour[4] = {Byte(r * k255), Byte(g * k255), Byte(bl * k255), 255};
            const auto corner = [&](UInt32 i) {
                const Vec3 w = b.Position(b.corners[i].vertex);
                const Vec3 d{w[0] - cam.eye[0], w[1] - cam.eye[1], w[2] - cam.eye[2]};
                for (int c = 0; c < 3; ++c) m->xyz.push_back(static_cast<float>(d[c]));
                m->rgba.insert(m->rgba.end(), colour, colour + 4);
                const double z = Dot(d, cam.fwd);
                *nearest = std::min(*nearest, z);
                *farthest = std::max(*farthest, z);
            };
            for (UInt32 i = first + 1; i + 1 < end; ++i) {
                corner(first);
                corner(i);
                corner(i + 1);
            }
        }
    }
}

}  // namespace

bool MakePeerMesh(const vfsim::RenderInput& in, PeerMesh* mesh, std::string* error) {
    Camera cam;
    if (!MakeCamera(in.projection, &cam)) {
        *error = "the llvmpipe peer draws perspective views only";
        return false;
    }
    double nearest = DBL_MAX, farthest = 0;
    for (const auto& item : in.model->items)
        for (const vfsim::Body& b : item.component->bodies)
            AddBody(in, cam, b, mesh, &nearest, &farthest);
    // The depth range holds the model: nothing in front of the camera is clipped away that the
    // simulated renderer (which clips at 1 cm) would draw.
    const double n = std::max(0.01, nearest * 0.9), f = std::max(n * 2, farthest * 1.1);
    const double w = in.hSize, h = in.vSize;
    const vfsim::ZoomBlock& z = in.zoom;
    // Window pixel x = xn * scaleH + offsetH and y (down) = -yn * scaleV - offsetV, with xn, yn
    // the corner's camera x, y over its depth times the view cone's cotangent.
    const double sx = 2.0 * cam.invTan * z.scaleH / w, sy = 2.0 * cam.invTan * z.scaleV / h;
    const double kx = 2.0 * z.offsetH / w - 1.0, ky = 1.0 + 2.0 * z.offsetV / h;
    const double a = (f + n) / (f - n), bz = -2.0 * f * n / (f - n);
    // Rows of clip = P * (right, up, fwd) * d.
    const double rows[4][3] = {
        {sx * cam.right[0] + kx * cam.fwd[0], sx * cam.right[1] + kx * cam.fwd[1],
         sx * cam.right[2] + kx * cam.fwd[2]},
        {sy * cam.up[0] + ky * cam.fwd[0], sy * cam.up[1] + ky * cam.fwd[1],
         sy * cam.up[2] + ky * cam.fwd[2]},
        {a * cam.fwd[0], a * cam.fwd[1], a * cam.fwd[2]},
        {cam.fwd[0], cam.fwd[1], cam.fwd[2]}};
    const double translate[4] = {0, 0, bz, 0};
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 3; ++col)
            mesh->projection[col * 4 + row] = static_cast<float>(rows[row][col]);
        mesh->projection[12 + row] = static_cast<float>(translate[row]);
    }
    mesh->width = in.hSize;
    mesh->height = in.vSize;
    return true;
}

bool DrawWithLlvmpipe(const PeerMesh& mesh, int threads, int runs, std::vector<Sample>* samples,
                      std::vector<uint8_t>* pixels, std::string* error) {
    // Read when the first context makes the screen.
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (!context) {
        *error = "OSMesa gives no context";
        return false;
    }
    pixels->assign(static_cast<size_t>(mesh.width) * mesh.height * 4, 0);
    if (!OSMesaMakeCurrent(context, pixels->data(), GL_UNSIGNED_BYTE, mesh.width, mesh.height)) {
        OSMesaDestroyContext(context);
        *error = "OSMesa cannot draw into the buffer";
        return false;
    }
    OSMesaPixelStore(OSMESA_Y_UP, 0);
    glViewport(0, 0, mesh.width, mesh.height);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(mesh.projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_CULL_FACE);
    glShadeModel(GL_FLAT);
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.xyz.size() * sizeof(float)),
                 mesh.xyz.data(), GL_STATIC_DRAW);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.rgba.size()), mesh.rgba.data(),
                 GL_STATIC_DRAW);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, nullptr);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glClearColor(0, 0, 0, 0);
    const auto frame = [&] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(mesh.xyz.size() / 3));
        glFinish();
    };
    frame();
    for (int i = 0; i < runs; ++i) {
        const Stopwatch watch;
        frame();
        samples->push_back(watch.Elapsed());
    }
    const bool ok = glGetError() == GL_NO_ERROR;
    if (!ok) *error = "OpenGL reported an error";
    glDeleteBuffers(2, buffers);
    OSMesaDestroyContext(context);
    return ok;
}

}  // namespace bench
