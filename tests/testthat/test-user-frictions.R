# Smaller points of use: a Poisson response that is not a count, row names of
# predictions, na.exclude, the printout of spaces without splines, one advice
# on a grid whose top degree binds, and the layout of effect plots.

test_that("a non-integer response with poisson() warns, as glm() does", {
  d <- user_data()
  d$yh <- d$yc + 0.5
  glm_warnings <- character(0)
  withCallingHandlers(glm(yh ~ x1, family = poisson(), data = d), warning = function(w) {
    glm_warnings <<- c(glm_warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_true(any(grepl("non-integer", glm_warnings)))
  expect_warning(model_space(yh ~ x1 + x2, d, family = poisson(), degrees = 0:1,
                             control = glm_options(verbose = FALSE)),
                 "The response 'yh' has 90 non-integer values \\(the first")
  # Counts, and the proportions of a binomial response, do not.
  expect_no_warning(model_space(yc ~ x1 + x2, d, family = poisson(), degrees = 0:1,
                                control = glm_options(verbose = FALSE)))
  d$trials <- 4
  d$prop <- rbinom(nrow(d), 4, 0.3) / 4
  expect_no_warning(model_space(prop ~ x1, d, family = binomial(), weights = trials,
                                degrees = 0:1, control = glm_options(verbose = FALSE)))
})

# Covariate rows with their own row names.
named_rows <- function(data, rows, names) {
  out <- data[rows, ]
  rownames(out) <- names
  out
}

for (case_name in names(user_space_cases)) {
  case <- user_space_cases[[case_name]]
  test_that(paste(case_name, ": predictions keep the row names of newdata"), {
    data <- user_data()
    rownames(data) <- paste0("r", seq_len(nrow(data)))
    space <- suppressMessages(user_space(case, data))
    fits <- suppressWarnings(user_fits(space, samples = 50))
    new <- named_rows(data, c(5, 9, 2), c("first", "second", "third"))
    for (obj in fits[c("post", "avg")]) {
      expect_named(predict(obj, new), rownames(new))
      expect_identical(rownames(predict(obj, new, type = "response", interval = "credible")),
                       rownames(new))
      set.seed(1)
      p <- predict(obj, new, type = "response", interval = "prediction", se.fit = TRUE)
      expect_identical(rownames(p$fit), rownames(new))
      expect_named(p$se.fit, rownames(new))
      if (length(obj$curves)) {
        expect_identical(rownames(predict(obj, new, type = "terms")), rownames(new))
      }
      # At the data: the row names of the data, as lm() gives them.
      expect_named(fitted(obj), rownames(data))
      expect_named(residuals(obj), rownames(data))
      expect_named(predict(obj), rownames(data))
    }
  })
}

for (case_name in names(user_space_cases)) {
  case <- user_space_cases[[case_name]]
  test_that(paste(case_name, ": na.exclude pads fitted values, residuals and predictions"), {
    data <- user_data()
    data$x2[c(3, 17)] <- NA
    data$x1[21] <- NA
    response <- all.vars(case$formula[[2]])
    data[[response]][40] <- NA
    space_ex <- suppressMessages(user_space(case, data, na.action = na.exclude))
    space_om <- suppressMessages(user_space(case, data, na.action = na.omit))
    config <- rep(1, length(space_ex$covariates))
    glm <- case$family != "gaussian"
    sample_both <- function(space) {
      set.seed(4)
      if (glm) sample_posterior(space, config, samples = 100, burnin = 20) else
        sample_posterior(space, config, samples = 100)
    }
    ex <- sample_both(space_ex)
    om <- sample_both(space_om)
    # The oracle of the padding: lm() and glm() under na.exclude.
    fit <- glm(case$formula, family = case$family, data = data, na.action = na.exclude)
    missing <- which(is.na(residuals(fit)))
    expect_gte(length(missing), 2)
    kept <- setdiff(seq_len(nrow(data)), missing)
    for (res in list(fitted(ex), fitted(ex, type = "response"), residuals(ex),
                     residuals(ex, type = "pearson"), predict(ex))) {
      expect_length(res, nrow(data))
      expect_identical(which(is.na(res)), which(is.na(residuals(fit))))
      expect_identical(names(res), names(residuals(fit)))
    }
    expect_equal(unname(fitted(ex)[kept]), unname(fitted(om)))
    expect_equal(unname(residuals(ex, type = "pearson")[kept]),
                 unname(residuals(om, type = "pearson")))
    band <- predict(ex, type = "response", interval = "credible", se.fit = TRUE)
    expect_identical(dim(band$fit), c(nrow(data), 3L))
    expect_true(all(is.na(band$fit[missing, ])) && !anyNA(band$fit[kept, ]))
    expect_identical(which(is.na(band$se.fit)), missing)
    terms <- predict(ex, type = "terms")
    expect_identical(nrow(terms), nrow(data))
    expect_false(is.null(attr(terms, "constant")))
    # New data are not padded; under na.omit nothing is.
    expect_length(predict(ex, data[kept[1:4], ]), 4)
    expect_length(fitted(om), length(kept))
  })
}

test_that("printing a space shows spline details only where a covariate may be smooth", {
  d <- user_data()
  cases <- list(
    list(space = model_space(y ~ b + grp, d), smooth = FALSE, note = "no covariate may be smooth"),
    list(space = model_space(y ~ x1 + x2 + grp, d, degrees = 0:1), smooth = FALSE,
         note = "degrees = 0, 1"),
    list(space = model_space(yb ~ x1 + b, d, family = binomial(), degrees = 0:1,
                             control = glm_options(verbose = FALSE)),
         smooth = FALSE, note = "degrees = 0, 1"),
    list(space = model_space(y ~ x1 + b, d, degrees = 0:3, basis_dim = 5), smooth = TRUE,
         note = "may be smooth: x1")
  )
  for (case in cases) {
    out <- paste(capture.output(print(case$space)), collapse = "\n")
    expect_identical(grepl("spline basis", out), case$smooth)
    expect_identical(grepl("may be smooth:", out), case$smooth)
    expect_true(grepl(case$note, out, fixed = TRUE))
    expect_identical(grepl("each covariate excluded or linear", out), !case$smooth)
  }
})

test_that("the warning on the top degree of the grid and the printed note give one advice", {
  set.seed(3)
  n <- 150
  d <- data.frame(x1 = runif(n), x2 = runif(n))
  d$y <- 2 * sin(4 * pi * d$x1) + d$x2 + rnorm(n, sd = 0.3)
  for (basis_dim in c(8, 3)) {
    space <- model_space(y ~ x1 + x2, d, degrees = 0:3, basis_dim = basis_dim)
    msg <- NULL
    models <- withCallingHandlers(search_exhaustive(space, progress = FALSE),
                                  warning = function(w) {
                                    msg <<- conditionMessage(w)
                                    invokeRestart("muffleWarning")
                                  })
    expect_match(msg, "top degree of the grid")
    advice <- sub("^.*: ", "", msg)
    printed <- gsub("\\s+", " ", paste(capture.output(print(models)), collapse = " "))
    expect_true(grepl(paste0("; ", advice, "."), printed, fixed = TRUE), info = advice)
    expect_match(advice, if (basis_dim == 8) {
      "degrees = list\\(c\\(0, 1, 2, 3\\), x1 = c\\(0, 1, 2, 3, 5\\)\\) \\(20 models instead of 16\\)"
    } else {
      "basis_dim"
    })
  }
})

# The names of the graphics operations of a plot, from its display list.
plot_operations <- function(draw) {
  grDevices::pdf(NULL)
  grDevices::dev.control("enable")
  on.exit(grDevices::dev.off())
  draw()
  vapply(grDevices::recordPlot()[[1L]], function(e) {
    f <- e[[2L]][[1L]]
    if (is.list(f) && !is.null(f$name)) f$name else NA_character_
  }, "")
}

plot_fits_frictions <- lapply(user_space_cases[c("normal_factor", "binomial_factor",
                                                 "poisson_spline", "normal_linear")],
                              function(case) {
                                suppressWarnings(user_fits(suppressMessages(user_space(case)),
                                                           samples = 200))
                              })

test_that("numeric covariates are curves, factors levels, however few values", {
  d <- user_data()
  for (fits in plot_fits_frictions) {
    space <- fits$post$space
    for (obj in fits[c("post", "avg")]) {
      for (v in names(obj$curves)) {
        ops <- plot_operations(function() plot(obj, which = v))
        j <- match(v, space$covariates)
        level <- !is.null(space$groups[[v]]) || space$terms$type[j] %in% c("factor", "logical")
        # A band and a line for numeric covariates, the 0/1 covariate b too.
        expect_identical("C_polygon" %in% ops, !level, info = v)
        expect_identical(any(ops == "C_plotXY") && !level, "C_polygon" %in% ops)
      }
    }
  }
  expect_true("b" %in% names(plot_fits_frictions$normal_factor$avg$curves))
})

test_that("effect plots leave room around bands and keep every y tick label", {
  for (fits in plot_fits_frictions) {
    for (obj in fits[c("post", "avg")]) {
      k <- length(obj$curves)
      if (k == 0L) next
      file <- tempfile(fileext = ".png")
      grDevices::png(file, width = 480, height = 480)
      # Four panels at most on the page; inspect the last one drawn.
      shown <- names(obj$curves)[seq_len(min(4, k))]
      s <- plot(obj, which = shown)
      last <- s[[length(s)]]
      usr <- graphics::par("usr")
      lo <- min(last$lower, last$mean)
      hi <- max(last$upper, last$mean)
      width <- max(hi - lo, 1e-8)
      # More than R's own 4% margin on either side.
      expect_lt(usr[3], lo - 0.08 * width)
      expect_gt(usr[4], hi + 0.08 * width)
      # Horizontal tick labels at most about five, each spaced more than the
      # height of a label, so that none is dropped for overlap.
      at <- pretty(usr[3:4] + c(0.06, -0.06) / 1.12 * diff(usr[3:4]), n = 4)
      at <- at[at >= usr[3] & at <= usr[4]]
      spacing <- diff(graphics::grconvertY(at[1:2], "user", "inches"))
      label_height <- graphics::strheight("0", units = "inches", cex = graphics::par("cex"))
      expect_gt(spacing, 1.5 * label_height)
      expect_lte(length(at), 7)
      grDevices::dev.off()
      unlink(file)
    }
  }
})
