.onUnload <- function(libpath) {
  library.dynam.unload("quillmoor", libpath)
}
