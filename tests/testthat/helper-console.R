# Lines that an expression writes to R's error console.
capture_console <- function(expr) {
  lines <- character()
  con <- textConnection("lines", "w", local = TRUE)
  sink(con, type = "message")
  on.exit({
    sink(type = "message")
    close(con)
  })
  force(expr)
  lines
}
