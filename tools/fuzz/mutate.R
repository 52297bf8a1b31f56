# Mutations of an argument list: an element (a top-level argument or an
# element of a list inside it, down to three levels) is dropped, replaced by
# a value of another type, shortened or lengthened, given NA/NaN/Inf or an
# extreme value, or (for a declared size) made to lie; a matrix loses or
# swaps its dimensions. One call gets one to three mutations.

extreme_values <- c(1e308, -1e308, 1e-308, 5e-324, -0, 2147483647, -2147483647,
                    2147483648, 1e10, 1e15, -1, 0, 1e300, 0.5)
special_values <- c(NA, NaN, Inf, -Inf)
foreign_values <- list("a", c("x", "y"), TRUE, NA, NULL, list(1), list(), 1L, 2.5,
                       1i, as.raw(1), function(x) x, quote(x), character(0),
                       matrix(1:4, 2), factor("a"), new.env())

# All paths to elements, as integer index vectors.
element_paths <- function(x, depth = 3, prefix = integer(0)) {
  if (!is.list(x) || depth == 0) return(list())
  paths <- list()
  for (i in seq_along(x)) {
    p <- c(prefix, i)
    paths[[length(paths) + 1]] <- p
    if (is.list(x[[i]]) && !is.function(x[[i]])) {
      paths <- c(paths, element_paths(x[[i]], depth - 1, p))
    }
  }
  paths
}

get_at <- function(x, path) {
  for (i in path) x <- x[[i]]
  x
}

# Sets (or with drop = TRUE removes) the element at path, keeping classes.
set_at <- function(x, path, value, drop = FALSE) {
  if (length(path) == 1) {
    if (drop) {
      keep <- attributes(x)
      x <- x[-path]
      if (!is.null(keep$class)) class(x) <- keep$class
    } else if (is.null(value)) {
      x[path] <- list(NULL)
    } else {
      x[[path]] <- value
    }
    return(x)
  }
  inner <- x[[path[1]]]
  x[[path[1]]] <- set_at(inner, path[-1], value, drop)
  x
}

# "data$rho.list[[2]]"-style label of a path, with names where there are.
path_label <- function(x, path) {
  label <- ""
  for (i in path) {
    nm <- names(x)[i]
    label <- if (!is.null(nm) && !is.na(nm) && nzchar(nm)) {
      if (nzchar(label)) paste0(label, "$", nm) else nm
    } else paste0(label, "[[", i, "]]")
    x <- x[[i]]
  }
  label
}

pick <- function(v) v[[sample.int(length(v), 1)]]

mutate_value <- function(v) {
  kind <- sample(c("type", "length", "special", "extreme", "lie", "dims"), 1,
                 prob = c(3, 2, 2, 2, 2, 1))
  if (kind == "lie" && is.numeric(v) && length(v) == 1 && !is.na(v)) {
    new <- pick(list(v + 1, v - 1, v * 2, 0, -v, 2147483647, v + 1e6, v / 2))
    return(list(value = new, what = sprintf("lie %s -> %s", format(v), format(new))))
  }
  if (kind == "dims" && !is.null(dim(v))) {
    op <- sample(c("transpose", "drop", "row"), 1)
    new <- switch(op, transpose = t(v), drop = as.vector(v),
                  row = v[seq_len(max(0, nrow(v) - 1)), , drop = FALSE])
    return(list(value = new, what = paste("dims", op)))
  }
  if (kind %in% c("special", "extreme") && (is.numeric(v) || is.logical(v)) && length(v) > 0) {
    pool <- if (kind == "special") special_values else extreme_values
    new <- v
    if (is.logical(new)) new <- as.numeric(new)
    at <- if (runif(1) < 0.3) seq_along(new) else sample.int(length(new), 1)
    val <- pick(pool)
    if (is.integer(new) && !(is.na(val) || abs(val) <= .Machine$integer.max && val == round(val))) {
      new <- as.double(new)
    }
    new[at] <- val
    return(list(value = new, what = sprintf("%s %s at %s", kind, format(val),
                                            paste(head(at, 3), collapse = ","))))
  }
  if (kind == "length" && is.atomic(v) || kind == "length" && is.list(v)) {
    op <- sample(c("empty", "first", "double", "append"), 1)
    new <- switch(op, empty = v[0], first = v[1], double = rep(v, 2),
                  append = c(v, v[length(v)]))
    if (!is.null(attr(v, "class")) && op != "double") class(new) <- class(v)
    return(list(value = new, what = paste("length", op)))
  }
  idx <- sample.int(length(foreign_values), 1)
  list(value = foreign_values[[idx]], what = sprintf("type #%d", idx))
}

# Applies 1-3 mutations; returns the mutated list and a description.
mutate_args <- function(args) {
  k <- sample(1:3, 1, prob = c(5, 3, 2))
  what <- character(0)
  for (m in seq_len(k)) {
    paths <- element_paths(args)
    if (length(paths) == 0) break
    path <- pick(paths)
    where <- path_label(args, path)
    # A mutation that R itself refuses (a data frame column of the wrong
    # length, the first column of a data frame without columns) leaves the
    # list as it was.
    if (runif(1) < 0.12) {
      new <- tryCatch(set_at(args, path, NULL, drop = TRUE), error = function(e) NULL)
      desc <- "dropped"
    } else {
      mv <- tryCatch(mutate_value(get_at(args, path)), error = function(e) NULL)
      new <- if (is.null(mv)) NULL else
        tryCatch(set_at(args, path, mv$value), error = function(e) NULL)
      desc <- mv$what
    }
    if (!is.null(new)) {
      args <- new
      what <- c(what, sprintf("[%s] %s", where, desc))
    }
  }
  list(args = args, what = paste(what, collapse = "; "))
}
