#pragma once
// Our GLSL sources of the receipt's five shader functions: the paper's vertex and fragment stages,
// the full-target triangle, the horizontal shadow blur and the composite (vertical blur, paper over
// shadow). The paper vertex stage places each point where ReceiptPaperGeometry::paperPoint does.
namespace tallimo::ReceiptGLShaders {

extern const char* const paperVertex;
extern const char* const paperFragment;
extern const char* const fullscreenVertex;
extern const char* const shadowHorizontal;
extern const char* const composite;

}  // namespace tallimo::ReceiptGLShaders
