// The develop look as one fragment program.
//
// Interface:
//   look[64]     the look's floats, read only by their names (EXPOSURE,
//                WB_GAINS, GRADE_SHADOWS, …): the loader puts their defines,
//                and those of the stage bits (NOISE_STAGE, …, ALL_STAGES),
//                before this text, from the table DevelopShader::uniforms
//                writes them by (develop/develop_uniforms.h);
//   photoImage   the photo, bilinear with mipmaps;
//   lookupImage  256 x 2: row 0 the tone curves per channel, row 1 the colour
//                mixer per hue (hue shift, saturation, luminance around 128);
//   lutImage     the LUT atlas: 33 blue slices of 33 x 33 (red across, green
//                down), six slices to a row of tiles, 198 x 198.
// vCanvas is the canvas point being drawn, in the same units as the
// destination rectangle.
//
// The #version line is added by the loader for the context at hand (desktop
// GL 3.3 or GLES 3), so this file starts without one. The loader may also
// define STAGES, the bit set of stages to compile (the *_STAGE bits): a
// software renderer runs both sides of every branch, so the program is
// specialised to the stages a look uses. Without it every stage is compiled
// and each is skipped at run time while its amount is 0.
//
// Values are worked on as encoded (gamma-compressed) levels in 0..1, like the
// colour matrix of the fallback; nothing is linearised. Exposure, white
// balance, contrast and saturation are the matrix's own arithmetic, so a look
// the matrix can show comes out the same here. Every other stage is skipped
// while its amount is 0, which keeps a neutral look a copy of the photo.

#ifndef STAGES
#define STAGES ALL_STAGES
#endif
#define STAGE(bit) ((STAGES & (1 << (bit))) != 0)

in vec2 vCanvas;
out vec4 fragColor;

uniform float look[64];
uniform sampler2D photoImage;
uniform sampler2D lookupImage;
uniform sampler2D lutImage;

const vec3 lumaWeights = vec3(0.2126, 0.7152, 0.0722);
const float inverseGamma = 0.45454545454545453;

float luma(vec3 c) { return dot(c, lumaWeights); }

// The photo at a point, pre-blurred by the mipmap level whose texels are
// about `pixels` photo pixels wide (1 or less: the photo's own pixels). Whole
// levels only: one level is bilinear, two would be trilinear at twice the
// cost.
vec3 photoAt(vec2 uv, float pixels) {
    return textureLod(photoImage, uv, floor(log2(max(pixels, 1.0)) + 0.5)).rgb;
}

// The mean of four samples on the diagonals of a ring of `radius` photo
// pixels around uv, each pre-blurred over `prefilter` photo pixels; with the
// pre-blur four samples are smooth enough and cost half of eight.
vec3 ringMean(vec2 uv, float radius, float prefilter) {
    vec2 r = radius * 0.70710678 * PHOTO_PX;
    vec3 sum = photoAt(uv + r, prefilter);
    sum += photoAt(uv - r, prefilter);
    sum += photoAt(uv + vec2(r.x, -r.y), prefilter);
    sum += photoAt(uv + vec2(-r.x, r.y), prefilter);
    return sum * 0.25;
}

// Noise reduction, sharpening, texture and clarity: all on the photo's own
// neighbourhood, before any colour work. `scale` is photo pixels per device
// pixel (at least 1); no radius falls below what one device pixel shows, so
// the effects stay visible when the photo is shown small.
vec3 detail(vec2 uv, vec3 rgb, float scale) {
    if (STAGE(NOISE_STAGE) && NOISE_REDUCTION > 0.0) {
        vec3 mean = ringMean(uv, max(1.5, scale), scale) * 0.6 + rgb * 0.4;
        float sigma = 0.015 + 0.09 * NOISE_REDUCTION;
        float dist = length(rgb - mean);
        rgb = mix(rgb, mean, NOISE_REDUCTION * exp(-dist * dist / (2.0 * sigma * sigma)));
    }
    if (STAGE(SHARPEN_STAGE) && SHARPNESS > 0.0) {
        vec3 high = rgb - ringMean(uv, max(SHARPEN_RADIUS, scale), scale);
        // Masking keeps the sharpening to edges: at 1 only strong ones.
        float edge = abs(luma(high));
        float mask = SHARPEN_MASKING > 0.0 ? smoothstep(0.0, 0.08 * SHARPEN_MASKING, edge) : 1.0;
        rgb += SHARPNESS * high * mask;
    }
    if (STAGE(TEXTURE_STAGE) && TEXTURE != 0.0) {
        float radius = max(SMALL_RADIUS, 1.5 * scale);
        float band = luma(rgb) - luma(ringMean(uv, radius, max(radius * 0.5, scale)));
        rgb += TEXTURE * 0.8 * band;
    }
    if (STAGE(CLARITY_STAGE) && CLARITY != 0.0) {
        float radius = max(LARGE_RADIUS, 3.0 * scale);
        float l = luma(rgb);
        float band = l - luma(ringMean(uv, radius, max(radius * 0.5, scale)));
        // Mostly the midtones: clarity should not clip the ends.
        float mid = 1.0 - pow(abs(2.0 * l - 1.0), 2.0);
        rgb += CLARITY * 0.9 * band * mid;
    }
    return rgb;
}

vec3 tone(vec3 rgb) {
    if (STAGE(DEHAZE_STAGE) && DEHAZE != 0.0) {
        // Takes away (or adds) a veil of 10 % at the ends of the scale.
        float k = 0.1 * DEHAZE;
        rgb = (rgb - k) / (1.0 - k);
    }
    if (STAGE(TONE_STAGE) && (HIGHLIGHTS != 0.0 || SHADOWS != 0.0 || WHITES != 0.0 || BLACKS != 0.0)) {
        float l = clamp(luma(rgb), 0.0, 1.0);
        float delta = HIGHLIGHTS * 0.25 * smoothstep(0.45, 1.0, l);
        delta += SHADOWS * 0.25 * (1.0 - smoothstep(0.0, 0.55, l));
        delta += WHITES * 0.2 * smoothstep(0.7, 1.0, l);
        delta += BLACKS * 0.15 * (1.0 - smoothstep(0.0, 0.3, l));
        rgb += delta;
    }
    return rgb;
}

vec3 rgbToHsv(vec3 c) {
    vec4 k = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.bg, k.wz), vec4(c.gb, k.xy), step(c.b, c.g));
    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    float e = 1.0e-10;
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}

vec3 hsvToRgb(vec3 c) {
    vec3 p = abs(fract(c.xxx + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
    return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}

vec3 curves(vec3 rgb) {
    // Texel i of row 0 holds the output for the level i / 255; the bilinear
    // filter interpolates between neighbouring levels.
    vec3 x = (rgb * 255.0 + 0.5) / 256.0;
    return vec3(texture(lookupImage, vec2(x.r, 0.25)).r, texture(lookupImage, vec2(x.g, 0.25)).g,
                texture(lookupImage, vec2(x.b, 0.25)).b);
}

vec3 mixer(vec3 rgb) {
    vec3 hsv = rgbToHsv(rgb);
    // Row 1 is periodic in hue, so the two neighbours are fetched and mixed
    // here rather than by the clamping filter.
    float f = hsv.x * 256.0;
    int i0 = int(floor(f)) % 256;
    int i1 = (i0 + 1) % 256;
    vec3 m = mix(texelFetch(lookupImage, ivec2(i0, 1), 0).rgb, texelFetch(lookupImage, ivec2(i1, 1), 0).rgb, fract(f));
    vec3 change = (m * 255.0 - 128.0) / 127.0;  // hue shift / 90 degrees, saturation, luminance
    // Greys have no hue to adjust.
    float w = smoothstep(0.0, 0.2, hsv.y * hsv.z);
    hsv.x = fract(hsv.x + change.r * 0.25 * w + 1.0);
    hsv.y = clamp(hsv.y * (1.0 + change.g * w), 0.0, 1.0);
    vec3 shifted = hsvToRgb(hsv);
    return shifted * (1.0 + change.b * 0.5 * w);
}

vec3 grade(vec3 rgb) {
    float l = clamp(luma(rgb), 0.0, 1.0);
    float pivot = 0.5 - 0.25 * GRADE_BALANCE;
    // Blending 50 is the plain split; lower keeps the ranges apart, higher
    // lets them overlap.
    float spread = exp2((0.5 - GRADE_BLENDING) * 2.0);
    float shadows = pow(1.0 - smoothstep(0.0, pivot, l), spread);
    float highlights = pow(smoothstep(pivot, 1.0, l), spread);
    float midtones = max(1.0 - shadows - highlights, 0.0);
    // Each wheel: the tint around its luma, then the luminance change.
    rgb += shadows * (GRADE_SHADOWS.rgb + GRADE_SHADOWS.a * 0.25);
    rgb += midtones * (GRADE_MIDTONES.rgb + GRADE_MIDTONES.a * 0.25);
    rgb += highlights * (GRADE_HIGHLIGHTS.rgb + GRADE_HIGHLIGHTS.a * 0.25);
    rgb += GRADE_GLOBAL.rgb + GRADE_GLOBAL.a * 0.25;
    return rgb;
}

bool grading() {
    const vec4 zero = vec4(0.0);
    return any(notEqual(GRADE_SHADOWS, zero)) || any(notEqual(GRADE_MIDTONES, zero)) ||
           any(notEqual(GRADE_HIGHLIGHTS, zero)) || any(notEqual(GRADE_GLOBAL, zero));
}

vec3 lutSlice(vec3 c, float slice) {
    float column = mod(slice, LUT_TILES);
    float row = floor(slice / LUT_TILES);
    vec2 texel = vec2(column, row) * LUT_GRID + c.rg * (LUT_GRID - 1.0) + 0.5;
    return texture(lutImage, texel / LUT_EXTENT).rgb;
}

vec3 applyLut(vec3 rgb) {
    vec3 c = clamp(rgb, 0.0, 1.0);
    float z = c.b * (LUT_GRID - 1.0);
    float z0 = min(floor(z), LUT_GRID - 2.0);
    vec3 table = mix(lutSlice(c, z0), lutSlice(c, z0 + 1.0), z - z0);
    return mix(rgb, table, LUT_AMOUNT);
}

// At midpoint 50, roundness 0 and feather 50 this is the fallback's overlay:
// a circle of 0.95 of the shorter side, clear inside 0.45 of it, reaching 85 %
// of the amount at its edge, in canvas units of the destination.
vec3 vignette(vec3 rgb) {
    vec2 halfSize = vec2(DEST_W, DEST_H) * 0.5;
    vec2 q = vCanvas - vec2(DEST_LEFT, DEST_TOP) - halfSize;
    float shorter = min(DEST_W, DEST_H);
    float radius = 0.95 * shorter * (1.0 - 0.3 * max(VIGNETTE_ROUNDNESS, 0.0));
    float toFrame = max(-VIGNETTE_ROUNDNESS, 0.0);
    // Negative roundness follows the frame: the aspect of the photo and a
    // squarer outline.
    vec2 axes = radius * mix(vec2(1.0), halfSize / (0.5 * shorter), toFrame);
    float n = 2.0 + 4.0 * toFrame;
    vec2 a = abs(q) / axes;
    float d = pow(pow(a.x, n) + pow(a.y, n), 1.0 / n);
    float centre = 0.725 + (VIGNETTE_MIDPOINT - 0.5) * 0.5;
    float width = max(0.275 * VIGNETTE_FEATHER * 2.0, 0.005);
    float t = clamp((d - (centre - width)) / (2.0 * width), 0.0, 1.0);
    float alpha = 0.85 * abs(VIGNETTE) * t;
    return VIGNETTE < 0.0 ? rgb * (1.0 - alpha) : rgb + (1.0 - rgb) * alpha;
}

float hash(vec2 p) {
    p = fract(p * vec2(443.897, 441.423));
    p += dot(p, p.yx + 19.19);
    return fract((p.x + p.y) * p.x);
}

float valueNoise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash(i), hash(i + vec2(1.0, 0.0)), u.x), mix(hash(i + vec2(0.0, 1.0)), hash(i + 1.0), u.x), u.y);
}

// Grain sits on the photo, not on the screen: its cells are photo positions.
vec3 grain(vec3 rgb, vec2 uv) {
    vec2 cell = uv * GRAIN_CELLS;
    float smoothPart = valueNoise(cell) * 0.65 + valueNoise(cell * 2.03 + 7.0) * 0.35;
    float n = mix(smoothPart, hash(floor(cell)), GRAIN_ROUGHNESS * 0.6) - 0.5;
    float l = clamp(luma(rgb), 0.0, 1.0);
    float weight = 0.35 + 2.6 * l * (1.0 - l);
    return rgb + n * GRAIN * 0.16 * weight;
}

void main() {
    vec2 uv = vec2(SRC_LEFT + (vCanvas.x - DEST_LEFT) / DEST_W * SRC_W,
                   SRC_TOP + (vCanvas.y - DEST_TOP) / DEST_H * SRC_H);
    // Photo pixels per device pixel. Up to two the bilinear filter on the
    // photo itself shows it cleanly (and the texture needs no mipmaps);
    // beyond that the mipmap level one below the scale.
    float scale = max(max(DEVICE_PX.x / PHOTO_PX.x, DEVICE_PX.y / PHOTO_PX.y), 1.0);
    vec4 photo = textureLod(photoImage, uv, max(log2(scale) - 1.0, 0.0));
    vec3 rgb = photo.rgb;

    rgb = detail(uv, rgb, scale);

    // The matrix's exposure and white balance: on encoded levels the linear
    // factors become their 1/2.2 powers.
    rgb *= pow(EXPOSURE, inverseGamma) * pow(WB_GAINS, vec3(inverseGamma));
    rgb = tone(rgb);
    rgb = (rgb - 0.5) * (1.0 + CONTRAST) + 0.5;
    float l = luma(rgb);
    float saturation = SATURATION;
    if (STAGE(VIBRANCE_STAGE) && VIBRANCE != 0.0) {
        // More for the muted colours than for the strong ones.
        float chroma = max(max(rgb.r, rgb.g), rgb.b) - min(min(rgb.r, rgb.g), rgb.b);
        saturation *= 1.0 + VIBRANCE * (1.0 - smoothstep(0.0, 0.7, chroma));
    }
    rgb = l + (rgb - l) * saturation;
    rgb = clamp(rgb, 0.0, 1.0);

    if (STAGE(CURVES_STAGE) && USE_CURVES > 0.5) rgb = curves(rgb);
    if (STAGE(MIXER_STAGE) && USE_MIXER > 0.5) rgb = clamp(mixer(rgb), 0.0, 1.0);
    if (STAGE(GRADE_STAGE) && grading()) rgb = clamp(grade(rgb), 0.0, 1.0);
    if (STAGE(LUT_STAGE) && LUT_AMOUNT > 0.0) rgb = applyLut(rgb);
    if (STAGE(VIGNETTE_STAGE) && VIGNETTE != 0.0) rgb = vignette(rgb);
    if (STAGE(GRAIN_STAGE) && GRAIN > 0.0) rgb = grain(rgb, uv);

    fragColor = vec4(clamp(rgb, 0.0, 1.0), photo.a);
}
