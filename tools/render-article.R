# Renders the article of vignettes/ against the installed package into doc/.
.libPaths(c(Sys.getenv("QUILLMOOR_LIB"), .libPaths()))
dir.create("doc", showWarnings = FALSE)
out <- rmarkdown::render("vignettes/quillmoor.Rmd", output_dir = "doc", quiet = TRUE)
cat("Article written to", out, "\n")
