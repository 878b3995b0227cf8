#include "platform/gfx/Programs.h"

#include <epoxy/gl.h>

#include <cstdio>
#include <string>

namespace plat::gfx {

namespace {

// One source for every variant; the bits become the defines.
//
// Positions arrive in D3D9 pixel space (pixel centres on integers) and move
// by half a pixel to GL's; uBias moves points and lines a little further
// (see the device). The varyings keep GL's perspective interpolation: with
// w = 1 a linear one would be cheaper, but llvmpipe's differs from it in
// the last bit of a few pixels.
const char* VERTEX_SHADER = R"(
layout(location = 0) in vec4 aPos;
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec2 aUV;
uniform vec2 uSize;
uniform float uBias;
#if COLOURED
out vec4 vColor;
#endif
#if TEXTURED
out vec2 vUV;
#endif
void main() {
  vec2 p = aPos.xy + vec2(0.5 + uBias);
  gl_Position = vec4((p * 2.0 - uSize) / uSize, 0.0, 1.0);
#if COLOURED
  vColor = aColor;
#endif
#if TEXTURED
  vUV = aUV;
#endif
}
)";

// Stage 0 modulates texture and diffuse; without a texture it passes the
// diffuse colour, and with an opaque white diffuse it passes the texel.
// The alpha test (GREATEREQUAL ALPHAREF) is a discard.
const char* FRAGMENT_SHADER = R"(
#if COLOURED
in vec4 vColor;
#endif
#if TEXTURED
in vec2 vUV;
uniform sampler2D uTex;
#endif
#if ALPHA_TEST
uniform float uAlphaRef;
#endif
out vec4 oColor;
void main() {
#if TEXTURED && COLOURED
  vec4 c = vColor * texture(uTex, vUV);
#elif TEXTURED
  vec4 c = texture(uTex, vUV);
#else
  vec4 c = vColor;
#endif
#if ALPHA_TEST
  if (c.a < uAlphaRef) discard;
#endif
  oColor = c;
}
)";

GLuint compileShader(GLenum type, const std::string& defines, const char* body) {
  const std::string source = "#version 330 core\n" + defines + body;
  const char* text = source.c_str();
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024];
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    std::fprintf(stderr, "gfx: shader does not compile: %s\n", log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

Programs::Program* Programs::get(unsigned bits) {
  Program& p = m_programs[bits % PROGRAM_VARIANTS];
  if (p.name) return &p;
  if (p.failed) return nullptr;
  const bool textured = bits & PROGRAM_TEXTURED;
  const bool coloured = !(textured && (bits & PROGRAM_WHITE));
  const std::string defines = std::string("#define TEXTURED ") + (textured ? "1" : "0") + "\n#define COLOURED " +
                              (coloured ? "1" : "0") + "\n#define ALPHA_TEST " +
                              ((bits & PROGRAM_ALPHA_TEST) ? "1" : "0") + "\n";
  GLuint vs = compileShader(GL_VERTEX_SHADER, defines, VERTEX_SHADER);
  GLuint fs = compileShader(GL_FRAGMENT_SHADER, defines, FRAGMENT_SHADER);
  GLuint program = 0;
  if (vs && fs) {
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
      std::fprintf(stderr, "gfx: shader program does not link\n");
      glDeleteProgram(program);
      program = 0;
    }
  }
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  if (!program) {
    p.failed = true;
    return nullptr;
  }
  p = Program{};
  p.name = program;
  p.uSize = glGetUniformLocation(program, "uSize");
  p.uBias = glGetUniformLocation(program, "uBias");
  p.uAlphaRef = glGetUniformLocation(program, "uAlphaRef");
  if (textured) {
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "uTex"), 0);
  }
  return &p;
}

void Programs::release() {
  for (Program& p : m_programs) {
    if (p.name) glDeleteProgram(p.name);
    p = Program{};
  }
}

}  // namespace plat::gfx
