# The file-level call graph of the package's R code and its strongly
# connected components.
#
#   Rscript tools/r-callgraph.R [R-folder] [--edges] [--why]
#
# A file calls another when a top-level function (or value) defined in the
# first refers to one defined in the second: by a call, as a value (a
# function passed on) or by its name in a string (a task function named for
# a worker, get("name")). References inside a file are left out. Prints
# each file with the files it calls (with --edges), then every component of
# more than one file: a cycle of files, which a layered R code has none of.
# With --why, every reference between files, as "file: name -> file: name".

args <- commandArgs(trailingOnly = TRUE)
show_edges <- "--edges" %in% args
show_why <- "--why" %in% args
args <- setdiff(args, c("--edges", "--why"))
folder <- if (length(args) > 0L) args[1L] else "R"
files <- sort(list.files(folder, pattern = "[.]R$", full.names = TRUE))

# Top-level definitions of each file: name -> file.
defined <- character(0)
bodies <- list()
for (f in files) {
  exprs <- parse(f, keep.source = FALSE)
  for (e in exprs) {
    if (is.call(e) && (identical(e[[1L]], as.name("<-")) || identical(e[[1L]], as.name("="))) &&
        is.name(e[[2L]])) {
      name <- as.character(e[[2L]])
      defined[name] <- basename(f)
      bodies[[name]] <- e[[3L]]
    } else if (is.call(e)) {
      # Other top-level code (setClass, setMethod, environment(x) <- ...)
      # counts as the file's own.
      key <- paste0(".toplevel:", basename(f), ":", length(bodies))
      defined[key] <- basename(f)
      bodies[[key]] <- e
    }
  }
}

# Every symbol and string an expression holds.
references <- function(e) {
  out <- character(0)
  walk <- function(x) {
    if (is.name(x)) {
      out <<- c(out, as.character(x))
    } else if (is.character(x)) {
      out <<- c(out, x)
    } else if (is.call(x) || is.pairlist(x) || is.expression(x) || is.list(x)) {
      for (k in seq_along(x)) if (!identical(x[[k]], quote(expr = ))) walk(x[[k]])
    } else if (is.function(x)) {
      walk(body(x))
    }
  }
  walk(e)
  unique(out)
}

base_names <- basename(files)
adj <- setNames(lapply(base_names, function(f) character(0)), base_names)
why <- character(0)
for (name in names(bodies)) {
  from <- defined[[name]]
  refs <- intersect(references(bodies[[name]]), names(defined))
  refs <- refs[!startsWith(refs, ".toplevel:")]
  refs <- refs[defined[refs] != from]
  why <- c(why, sprintf("%s: %s -> %s: %s", from, name, defined[refs], refs))
  adj[[from]] <- union(adj[[from]], unique(unname(defined[refs])))
}

# Tarjan's strongly connected components.
index <- 0L
stack <- character(0)
idx <- setNames(rep(NA_integer_, length(base_names)), base_names)
low <- idx
on_stack <- setNames(rep(FALSE, length(base_names)), base_names)
components <- list()
strong <- function(v) {
  index <<- index + 1L
  idx[v] <<- index
  low[v] <<- index
  stack <<- c(stack, v)
  on_stack[v] <<- TRUE
  for (w in adj[[v]]) {
    if (is.na(idx[w])) {
      strong(w)
      low[v] <<- min(low[v], low[w])
    } else if (on_stack[w]) {
      low[v] <<- min(low[v], idx[w])
    }
  }
  if (low[v] == idx[v]) {
    comp <- character(0)
    repeat {
      w <- stack[length(stack)]
      stack <<- stack[-length(stack)]
      on_stack[w] <<- FALSE
      comp <- c(comp, w)
      if (w == v) break
    }
    components[[length(components) + 1L]] <<- sort(comp)
  }
}
for (v in base_names) if (is.na(idx[v])) strong(v)

if (show_why) cat(sort(why), sep = "\n")
if (show_edges) {
  for (f in base_names) cat(f, "->", if (length(adj[[f]])) paste(sort(adj[[f]]), collapse = " ") else "(none)", "\n")
  cat("\n")
}
cycles <- Filter(function(comp) length(comp) > 1L, components)
two_way <- 0L
for (f in base_names) for (g in adj[[f]]) if (f < g && f %in% adj[[g]]) two_way <- two_way + 1L
cat(sprintf("%d R files; %d in cycles; largest cycle %d files; %d two-way pairs\n",
            length(base_names), sum(lengths(cycles)),
            if (length(cycles)) max(lengths(cycles)) else 0L, two_way))
for (comp in cycles) cat("cycle:", paste(comp, collapse = " "), "\n")
