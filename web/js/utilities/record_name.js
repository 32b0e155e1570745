// A record's name as the page shows it, in the form's field and in its row alike: a name that is
// not a text (a number, as an import or another installation may store) is shown as one.
export function recordNameText(name) {
  return typeof name === "string" ? name : String(name ?? "");
}
