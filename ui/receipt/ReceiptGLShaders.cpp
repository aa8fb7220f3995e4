/*
 * GLSL sources that bend a picture of a sheet on a grid, blur its alpha into a shadow and lay the
 * sheet over that shadow. The vertex stage turns a point for the tear first and drapes the result
 * over the curl second, passing on the row's flat position and shade for the fragment stage.
 * Height 400 at progress 0.25 shows 100: v = 1 lands at y = 100, v = 0.75 at 0, and rows above
 * that are negative and get cut. The shadow is blurred across in one pass and down in the
 * composite. All the stages that read u share one layout, so an index changed in one must change
 * in the others.
 */
#include "ui/receipt/ReceiptGLShaders.h"

namespace tallimo::ReceiptGLShaders {

// Uniforms shared by the stages: u[0] view width, u[1] view height, u[2] paper width, u[3] paper
// height, u[4] progress, u[5] tear progress, u[6] tear side, u[7] angle, u[8] bend height,
// u[9] cos angle, u[10] sin angle, u[11] last depth index.
const char* const paperVertex = R"(#version 330 core
layout(location = 0) in vec2 uv;
uniform float u[12];
out vec2 pictureCoord;
out float flatY;
out float shade;

float smoothstep01(float t) { return t * t * (3.0 - 2.0 * t); }

vec2 turn(vec2 p, float px) {
    return vec2(px + u[9] * (p.x - px) - u[10] * p.y, u[10] * (p.x - px) + u[9] * p.y);
}

vec2 tearDisplacement(float x, float y) {
    float W = u[2];
    float margin = (u[0] - W) * 0.5;
    float leftTear = u[5] * (1.0 - u[6]) * 0.5;
    float rightTear = u[5] * (1.0 + u[6]) * 0.5;
    float px = margin + W * (1.0 - (rightTear - leftTear)) * 0.5;
    float X = x + margin;
    vec2 q = turn(vec2(X, y), px);
    float outside = max(W * leftTear - x, x - W * (1.0 - rightTear));
    float wx = clamp(outside / max(0.15 * W, 1.0), 0.0, 1.0);
    float wy = clamp(y / clamp(0.18 * u[3], 1.0, 90.0), 0.0, 1.0);
    float blend = 1.0 - (1.0 - smoothstep01(wx)) * (1.0 - smoothstep01(wy));
    return vec2(X + (q.x - X) * blend, y + (q.y - y) * blend);
}

vec2 drape(float x, float y, float reach) {
    float W = u[2];
    float margin = (u[0] - W) * 0.5;
    float hc = max(u[1] - 64.0, 1.0);
    float excess = max(reach - hc, 0.0);
    float k = 1.0 - exp(-excess / 80.0);
    float r = min(min(excess / (1.5707963 - 1.0), 0.24 * hc), 92.0);
    if (r < 0.001) return vec2(x + margin, y);
    float c = clamp(x / W - 0.5, -0.5, 0.5);
    float rho = r * (1.0 + 0.65 * c * k);
    float y0 = hc - rho;
    float theta = max(y - y0, 0.0) / rho;
    float start = max(hc - r - 180.0, 0.0);
    float w = clamp((y - start) / (hc - start), 0.0, 1.0);
    float m = clamp(margin - 16.0, 0.0, 110.0);
    float dx = m * k * ((1.0 - exp(-theta * theta)) * (0.25 + 0.2 * sin(0.85 * theta)) + 0.55 * smoothstep01(w));
    float yy = y > y0 ? y0 + rho * sin(theta) : y;
    shade = y > y0 ? 0.82 + 0.18 * cos(theta) : 1.0;
    return vec2(x + margin + dx, yy);
}

void main() {
    float W = u[2];
    float H = u[3];
    // The strip ahead of the paper rows in the tear mesh folds onto the tear line.
    float v = uv.y > 1.0 ? uv.y - 1.0 : (u[5] > 0.0 ? 0.0 : uv.y);
    // The bottom of the receipt leads out of the slot; the rest is still inside (y < 0).
    float shown = H * u[4];
    float x = uv.x * W;
    float y = v * H - (H - shown);
    shade = 1.0;
    vec2 d = tearDisplacement(x, max(y, 0.0));
    vec2 p = drape(d.x - (u[0] - W) * 0.5, d.y, tearDisplacement(x, shown).y);
    if (y < 0.0) p.y = y;
    pictureCoord = vec2(uv.x, v);
    flatY = y;
    gl_Position = vec4(p.x / u[0] * 2.0 - 1.0, 1.0 - p.y / u[1] * 2.0, 0.5 - 0.25 * v, 1.0);
}
)";

const char* const paperFragment = R"(#version 330 core
in vec2 pictureCoord;
in float flatY;
in float shade;
uniform float u[12];
uniform float depths[257];
uniform sampler2D picture;
out vec4 color;
void main() {
    if (flatY < 0.0) discard;
    if (u[5] > 0.0) {
        float position = clamp(pictureCoord.x, 0.0, 1.0) * u[11];
        int i = int(floor(position));
        int j = min(i + 1, int(u[11]));
        float depth = mix(depths[i], depths[j], position - float(i));
        if (depth > 0.0 && flatY < depth * u[2]) discard;
    }
    vec4 paper = texture(picture, vec2(pictureCoord.x, 1.0 - pictureCoord.y));
    // Where the curl shows the back of the sheet, the paper is blank and a little darker.
    // The grid winds clockwise on screen, so the flat sheet faces away in GL terms.
    if (gl_FrontFacing) paper = vec4(vec3(0.97, 0.96, 0.93) * 0.9 * paper.a, paper.a);
    float light = shade * (1.0 - 0.08 * abs(u[10]));
    color = vec4(paper.rgb * light, paper.a);
}
)";

// Covers the view with one triangle made from the vertex number alone, so it needs no vertex
// attributes. Numbers 0, 1 and 2 give corners (0,0), (2,0) and (0,2), which become (-1,-1), (3,-1)
// and (-1,3); the part inside the view has coord running from 0 to 1.
const char* const fullscreenVertex = R"(#version 330 core
out vec2 coord;
void main() {
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    coord = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The first half of a blur split by axis: nine reads here and nine in the composite instead of 81
// for a square. The weights add up to 0.227 + 2 * 0.385 = 0.997, so solid paper keeps nearly its
// full value. Samples lie 3 units of the view width apart and reach 12 to each side. The result
// goes in red, where the composite reads it.
const char* const shadowHorizontal = R"(#version 330 core
in vec2 coord;
uniform sampler2D paper;
uniform float u[12];
out vec4 shadow;
void main() {
    float step = 3.0 / u[0];
    float sum = 0.0;
    float weights[5] = float[](0.227, 0.194, 0.121, 0.054, 0.016);
    sum += texture(paper, coord).a * weights[0];
    for (int i = 1; i < 5; ++i) {
        sum += texture(paper, coord + vec2(step * float(i), 0.0)).a * weights[i];
        sum += texture(paper, coord - vec2(step * float(i), 0.0)).a * weights[i];
    }
    shadow = vec4(sum, 0.0, 0.0, 1.0);
}
)";

// Finishes the blur downwards and puts the paper over it. Texture y grows upwards, so reading
// higher up moves the shadow down. The shadow is black and adds alpha only, at most about 0.28,
// weighted by what the paper leaves uncovered: none under opaque paper, half under alpha 0.5. This
// sum holds only for premultiplied colours.
const char* const composite = R"(#version 330 core
in vec2 coord;
uniform sampler2D paper;
uniform sampler2D shadow;
uniform float u[12];
out vec4 color;
void main() {
    float step = 3.0 / u[1];
    // The shadow falls 8 points below the paper.
    vec2 origin = coord + vec2(0.0, 8.0 / u[1]);
    float weights[5] = float[](0.227, 0.194, 0.121, 0.054, 0.016);
    float sum = texture(shadow, origin).r * weights[0];
    for (int i = 1; i < 5; ++i) {
        sum += texture(shadow, origin + vec2(0.0, step * float(i))).r * weights[i];
        sum += texture(shadow, origin - vec2(0.0, step * float(i))).r * weights[i];
    }
    vec4 top = texture(paper, coord);
    float shadowAlpha = 0.28 * sum;
    color = top + (1.0 - top.a) * vec4(0.0, 0.0, 0.0, shadowAlpha);
}
)";

}  // namespace tallimo::ReceiptGLShaders
